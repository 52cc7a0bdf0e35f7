/*
 * Gives a test its own temporary folder of parameter files and the matching DH values in memory.
 * The constructor makes the folder and fills it, the file helpers damage or inspect it, and the
 * destructor deletes it. A test therefore applies its changes between building the folder and
 * loading a model from it.
 */
#include "model_files.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace posekit_test {

ModelFolder::ModelFolder(const std::string& fixture) {
    // mkdtemp overwrites the six X characters in place, so the string must be writable and
    // afterwards holds the real path.
    std::string pattern = (fs::temp_directory_path() / "posekit-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    const fs::path data(POSEKIT_TEST_DATA);
    for (const char* name : {"arm_dh.yaml", "singularity.yaml", "ikSolution_ratio.yaml", "soft_constraint.yaml"}) {
        fs::path from = data / fixture / name;
        if (!fs::exists(from)) from = data / "model_arm" / name;
        // A name absent from both folders makes copy_file throw, which stops the test at setup.
        fs::copy_file(from, fs::path(dir_) / name);
    }
}

ModelFolder::~ModelFolder() {
    // The error_code overload keeps the destructor from throwing, also when a test has already
    // deleted the folder.
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

void ModelFolder::write(const std::string& name, const std::string& text) const {
    std::ofstream(file(name), std::ios::binary | std::ios::trunc) << text;
    // A stale backup would be restored in place of a damaged file.
    std::error_code ec;
    fs::remove(file(name) + ".backup", ec);
}

void ModelFolder::remove(const std::string& name) const {
    std::error_code ec;
    fs::remove(file(name), ec);
    fs::remove(file(name) + ".backup", ec);
}

std::string ModelFolder::read(const std::string& name) const {
    std::ifstream in(file(name), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Field order is d, a, alpha, offset; axes must have room for six entries.
void modelArm(mathcore::DH& base, mathcore::DH* axes) {
    const double half_pi = 1.5707963267948966;
    base = mathcore::DH{100, 0, 0, 0};
    axes[0] = mathcore::DH{0, 0, half_pi, 0};
    axes[1] = mathcore::DH{0, 400, 0, 0};
    axes[2] = mathcore::DH{0, 350, 0, 0};
    axes[3] = mathcore::DH{110, 0, half_pi, 0};
    axes[4] = mathcore::DH{95, 0, half_pi, 0};
    axes[5] = mathcore::DH{80, 0, 0, 0};
}

}  // namespace posekit_test
