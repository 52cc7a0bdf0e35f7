#pragma once
// Folders and file names of the model under its root folder.

namespace mathcore {
namespace paths {

// Installed copies, only read.
inline constexpr char kInstalledFolder[] = "config/runtime/dynamics/";
// Work copies, read and written.
inline constexpr char kWorkFolder[] = "config/runtime/dynamics_modified/";

inline constexpr char kTypeFile[] = "inertix_kvz_type.yaml";
inline constexpr char kAngleFile[] = "installAngle.yaml";
inline constexpr char kDefaultFile[] = "inertix_kvz_def.yaml";
inline constexpr char kPayloadFile[] = "dynamic_payload_info.yaml";

}  // namespace paths
}  // namespace mathcore
