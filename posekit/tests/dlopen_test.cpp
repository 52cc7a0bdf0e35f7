// A host loads libposekit with dlopen: it must fail without libcfgtree in the
// process and work once libcfgtree is loaded with RTLD_GLOBAL. This program
// links neither library.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <new>
#include <string>

#include "model_files.h"
#include "posekit/kinematics_kvz.h"

namespace {

// KinematicsKVZ::KinematicsKVZ(std::string, bool), the complete-object form.
const char* const kFolderConstructor =
    "_ZN8mathcore13KinematicsKVZC1ENSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEb";
using FolderConstructor = void (*)(void* self, std::string folder, bool flip);

}  // namespace

TEST(Dlopen, NeedsLibcfgtreeLoadedFirst) {
    for (int mode : {RTLD_NOW, RTLD_LAZY}) {
        void* alone = dlopen(POSEKIT_LIBRARY, mode | RTLD_LOCAL);
        ASSERT_EQ(alone, nullptr) << "loaded without libcfgtree, mode " << mode;
        const std::string why = dlerror();
        EXPECT_NE(why.find("undefined symbol"), std::string::npos) << why;
        EXPECT_NE(why.find("kro_parameter"), std::string::npos) << why;
    }

    void* cfgtree = dlopen(CFGTREE_LIBRARY, RTLD_NOW | RTLD_GLOBAL);
    ASSERT_NE(cfgtree, nullptr) << dlerror();
    void* posekit = dlopen(POSEKIT_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(posekit, nullptr) << dlerror();

    // Construct a model from a folder through the library and use it through
    // its virtual table only, as a host holding the header would.
    auto construct = reinterpret_cast<FolderConstructor>(dlsym(posekit, kFolderConstructor));
    ASSERT_NE(construct, nullptr) << dlerror();
    posekit_test::ModelFolder folder;
    void* memory = ::operator new(sizeof(mathcore::KinematicsKVZ));
    construct(memory, folder.path(), false);
    mathcore::Kinematics* model = static_cast<mathcore::KinematicsKVZ*>(memory);
    EXPECT_TRUE(model->isValid());
    mathcore::TransMatrix base;
    model->doFK(mathcore::Joint(), base, 0, 0);
    EXPECT_EQ(base.translation.z, 100.0);
    delete model;
}
