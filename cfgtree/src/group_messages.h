/*
 * Defines the message texts as inline constexpr arrays, so several source files can include them
 * and share one definition of each. Some texts hold printf-style placeholders, and a caller must
 * pass arguments that match them.
 */
#pragma once
// Console texts of loading and dumping, kept together.
namespace kro_parameter {
namespace msg {

inline constexpr char kBadName[] = "Error: bad name";
inline constexpr char kNotYaml[] = "Error: Cannot open a non YAML file";
inline constexpr char kBadPath[] = "Error: bad path";
inline constexpr char kMismatch[] = "Mismatch detected, updating backup file";
inline constexpr char kUpdateBackupFailed[] = "Updata backup file failed, loadParamFile abort";
inline constexpr char kCannotReadBackup[] = "Cannot read backup file, re-backing up ...";
inline constexpr char kRebackupFailed[] = "Re-back up failed, loadParamFile abort";
// As a printf format this needs one floating-point argument.
inline constexpr char kSuccess[] = "Success! runtime = %f";
inline constexpr char kRestoring[] = "Cannot build parameter tree from YAML file, restoring from backup file ... ";
inline constexpr char kCannotOpenBackup[] = "Cannot open backup file";
inline constexpr char kCannotRestore[] = "Cannot restore YAML from backup file, loadParamFile abort";
inline constexpr char kBackupUnusable[] = "Cannot build parameter tree from backup file, loadParamFile abort";
inline constexpr char kFailToOpen[] = "Fail to open %s";
// Brings its own line break, unlike the other texts here, so a caller need not add one.
inline constexpr char kConfigFile[] = "======== config_file: %s\n";

}  // namespace msg
}  // namespace kro_parameter
