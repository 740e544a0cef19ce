// The printgen program: where --out sends the prints.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// Result of one run; exitCode stays -1 if the pipe cannot be opened or the child ends by a signal
// instead of exiting.
struct ToolRun {
    int exitCode = -1;
    std::string output;  // standard output and error together
};

ToolRun RunPrintgen(const fs::path& out)
{
    // The program path is a string literal joined at compile time; both paths are single-quoted
    // for the shell, and 2>&1 folds error output into the pipe so failure messages land in output.
    const std::string command =
        "'" PRINTGEN_PROGRAM "' --class arch --seed 1 --out '" + out.string() + "' 2>&1";
    ToolRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return run;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe))
        run.output += buffer;
    const int status = pclose(pipe);
    // pclose returns a wait status, not the exit code, so WEXITSTATUS unpacks it.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

class PrintgenTool : public testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "printgen-XXXXXX").string();
        // mkdtemp rewrites the XXXXXX in place, hence the writable buffer; each test gets a fresh
        // folder.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root = pattern;
        // An ordinary file at this place lets --out name a file, or a path that runs through one.
        std::ofstream(root / "file") << "in the way";
    }
    void TearDown() override { fs::remove_all(root); }
    fs::path root;
};

TEST_F(PrintgenTool, OutMakesTheFolderAndItsParents)
{
    struct Case {
        const char* out;  // below the temporary folder
        bool written;
    };
    // The empty case is the existing temporary folder itself; "a/b/prints" needs two parent
    // folders made first.
    for (const Case& c : {Case{"", true}, Case{"prints", true}, Case{"a/b/prints", true}, Case{"file", false},
                          Case{"file/prints", false}}) {
        SCOPED_TRACE(c.out);
        const fs::path out = root / c.out;
        const ToolRun run = RunPrintgen(out);
        if (c.written) {
            EXPECT_EQ(run.exitCode, 0) << run.output;
            EXPECT_TRUE(fs::is_regular_file(out / "arch-1.png")) << run.output;
        } else {
            EXPECT_EQ(run.exitCode, 1) << run.output;
            EXPECT_NE(run.output.find("cannot make the folder " + out.string()), std::string::npos) << run.output;
        }
    }
}

}  // namespace
