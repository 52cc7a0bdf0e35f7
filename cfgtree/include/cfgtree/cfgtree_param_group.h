#pragma once
// One parameter file held in memory: its tree, read and changed by path
// ("arm_dh/axis-0/d"; "." counts as "/"), loaded from and dumped to the file
// and its backup copy. Operations never throw; they return false and keep
// the code of the failure until clearLastError() or reset().
#include <cstddef>
#include <string>
#include <vector>

#include "cfgtree/cfgtree_param_value.h"

namespace kro_parameter {

class ParamGroup {
 public:
  ParamGroup();
  // Loads the file when name is not empty; the outcome is only stored.
  ParamGroup(const std::string& name);
  ~ParamGroup();

  bool getParam(const std::string& path, bool& out);
  bool getParam(const std::string& path, int& out);
  bool getParam(const std::string& path, double& out);
  bool getParam(const std::string& path, std::string& out);
  bool getParam(const std::string& path, std::vector<bool>& out);
  bool getParam(const std::string& path, std::vector<int>& out);
  bool getParam(const std::string& path, std::vector<double>& out);
  bool getParam(const std::string& path, std::vector<std::string>& out);
  bool getParam(const std::string& path, int* out, size_t count);
  bool getParam(const std::string& path, double* out, size_t count);
  bool getParam(const std::string& path, ParamValue& out);

  bool setParam(const std::string& path, bool value);
  bool setParam(const std::string& path, int value);
  bool setParam(const std::string& path, double value);
  bool setParam(const std::string& path, const std::string& value);
  bool setParam(const std::string& path, const char* value);
  bool setParam(const std::string& path, const std::vector<bool>& value);
  bool setParam(const std::string& path, const std::vector<int>& value);
  bool setParam(const std::string& path, const std::vector<double>& value);
  bool setParam(const std::string& path, const std::vector<std::string>& value);
  bool setParam(const std::string& path, const ParamValue& value);

  bool hasParam(const std::string& path);
  bool deleteParam(const std::string& path);
  void getParamList(std::vector<std::string>& list);
  void getListFromParamValue(ParamValue& value, const std::string& prefix, std::vector<std::string>& list);

  unsigned long long& getLastError();
  void clearLastError();
  void reset();

  ParamValue* findParam(const std::string& path);
  void split(const std::string& path, std::vector<std::string>& segments);
  void resolve(std::string& path);

  // Files on disk: the file and its backup copy (name + ".backup").
  bool loadParamFile(const std::string& name);
  bool dumpParamFile(const std::string& name);

  // Console lines on standard output: level tag, time stamp, message.
  void info(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void warn(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void error(const char* format, ...) __attribute__((format(printf, 2, 3)));

 private:
  template <typename T>
  bool getScalar(const std::string& path, T& out);
  template <typename T>
  bool getList(const std::string& path, std::vector<T>& out);
  template <typename T>
  bool setList(const std::string& path, const std::vector<T>& value);
  ParamValue* findOrStore(const std::string& path);
  void appendList(ParamValue& value, const std::string& prefix, std::vector<std::string>& list);
  bool restoreFromBackup(const std::string& backup, long long startMicros);

  std::string path_;
  ParamValue root_;
  unsigned long long lastError_;
};

}  // namespace kro_parameter
