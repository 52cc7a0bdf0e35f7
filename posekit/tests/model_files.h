#pragma once
// A scratch copy of a fixture folder of parameter files, removed at the end
// of the test. The library writes backup copies beside the files it loads,
// so tests never load the fixtures in place.
#include <mathcore/transform.h>

#include <string>

namespace posekit_test {

class ModelFolder {
public:
    // Copies tests/data/<fixture>/ (and model_arm's other three files when
    // the fixture has only a DH file).
    explicit ModelFolder(const std::string& fixture = "model_arm");
    ~ModelFolder();
    ModelFolder(const ModelFolder&) = delete;
    ModelFolder& operator=(const ModelFolder&) = delete;

    // The folder with its trailing "/".
    std::string path() const { return dir_ + "/"; }
    std::string file(const std::string& name) const { return dir_ + "/" + name; }
    void write(const std::string& name, const std::string& text) const;
    void remove(const std::string& name) const;
    std::string read(const std::string& name) const;

private:
    std::string dir_;
};

// The model arm's DH values: base lift 100, a2 400, a3 350, d4 110, d5 95,
// d6 80 (mm); alpha pi/2 at axes 0, 3 and 4.
void modelArm(mathcore::DH& base, mathcore::DH* axes);

}  // namespace posekit_test
