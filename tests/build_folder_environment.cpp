// The in-process tests open the kernel as the program does, which reads its
// driver and font files from the current folder: they run in the build
// folder, where those files lie, as ctest runs them, from whichever folder
// the test program itself is started.
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

class InBuildFolder : public testing::Environment {
 public:
  void SetUp() override { ASSERT_EQ(chdir(NOCTAVEL_BUILD_DIR), 0) << NOCTAVEL_BUILD_DIR; }
};

[[maybe_unused]] testing::Environment* const kInBuildFolder =
    testing::AddGlobalTestEnvironment(new InBuildFolder);

}  // namespace
