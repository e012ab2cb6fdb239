// The Tab key as a user presses it: an interactive bash with bash-completion on a terminal, which loads
// the installed completion on the first Tab. Readline inserts the name the completion offers, quoted
// where it needs to be, so that the command line holds it as one word.
#include <gtest/gtest.h>

#include <filesystem>

#include "installed_tree.h"
#include "media_tools.h"
#include "process.h"
#include "temp_dir.h"

namespace desktop_testing {
namespace {

namespace fs = std::filesystem;
using testing_support::PtyProcess;
using testing_support::TempDir;

struct Typed {
  const char* name;
  const char* line;  // typed before the Tab
  const char* word;  // the last word of the line after it
};

void PrintTo(const Typed& t, std::ostream* os) { *os << t.name; }

class TabKey : public ::testing::TestWithParam<Typed> {};

TEST_P(TabKey, CompletesANameAsOneWord) {
  TempDir dir;
  const std::string home = dir / "home", videos = dir / "videos";
  fs::create_directories(home);
  fs::create_directories(videos);
  for (const char* name :
       {"holiday – été.mkv", "holiday notes.txt", "my clip.mp4", "my clip.txt", "Tom's clip (1).mp4"})
    testing_support::WriteFile(videos + "/" + name, "");

  std::vector<std::string> environment = SessionEnvironment(home);
  environment.insert(environment.end(), {"PS1=$ ", "TERM=dumb", "HISTFILE=", "INPUTRC=/dev/null"});
  PtyProcess bash({"/bin/bash", "--norc", "--noprofile", "-i"}, environment);
  bash.Type("source /usr/share/bash-completion/bash_completion && cd " + media_testing::Quoted(videos) +
            " && echo '<ready''>'\n");
  ASSERT_TRUE(bash.WaitFor("<ready>")) << bash.output();

  // Tab, then Ctrl-A and a printf before the line, which shows its words one by one.
  bash.Type(std::string(GetParam().line) + "\t\x01printf '<%s>\\n' \r");
  EXPECT_TRUE(bash.WaitFor(std::string("<") + GetParam().word + ">\r\n", std::chrono::seconds(10))) << bash.output();
}

INSTANTIATE_TEST_SUITE_P(Lines, TabKey,
                         ::testing::Values(Typed{"SpacesAndUtf8", "vidmill ho", "holiday – été.mkv"},
                                           Typed{"QuoteBegun", "vidmill \"my c", "my clip.mp4"},
                                           Typed{"ApostropheAndParentheses", "vidmill -i T", "Tom's clip (1).mp4"},
                                           Typed{"OutputOfAnyKind", "vidmill clip.mp4 -o holiday\\ n",
                                                 "holiday notes.txt"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace desktop_testing
