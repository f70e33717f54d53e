// src/target/crcstub_image.cpp must be exactly what stub/generate.sh builds from stub/ with the
// ARM binutils: the helper's source and its committed bytes never drift apart.
#include "files.h"
#include "process.h"
#include "thumb.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(CrcStubImage, TheCommittedBytesAreTheHelperBuiltAgain) {
    const std::string missing = thumb::MissingTools();
    if (!missing.empty())
        GTEST_SKIP() << missing;
    mirx_test::RunOptions options;
    options.captureErr = true;
    const mirx_test::ProcessResult built =
        mirx_test::runProgram(thumb::FindTool("bash"), {MIRX_STUB_GENERATOR, "-"}, options);
    ASSERT_EQ(built.status, 0) << built.err << built.failure;
    const std::string committed = mirx_test::readFile(MIRX_CRCSTUB_IMAGE);
    ASSERT_FALSE(committed.empty()) << "cannot read " << MIRX_CRCSTUB_IMAGE;
    EXPECT_EQ(built.out, committed)
        << "stub/ and src/target/crcstub_image.cpp differ: run make stub and commit the result";
}

} // namespace
