// The base of the viewer's test fixtures: a temporary folder with the
// program's folder in it (prog/, holding the disc sprite sheet as ball.bmp),
// a headless host of a given client size and the form under test, opened on
// trajectories written into the folder.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures.h"
#include "headless_host.h"
#include "mainunit.h"

namespace orbvue::testing {

template <class HostT = HeadlessHost>
class ViewerTest : public ::testing::Test {
 protected:
  enum class ProgramFolder { Make, None };  // None: the test lays out its own tree

  ViewerTest(int width, int height, ProgramFolder program = ProgramFolder::Make) : host(width, height) {
    if (program == ProgramFolder::Make) {
      std::filesystem::create_directories(dir / "prog");
      SaveDiscSheet(dir / "prog/ball.bmp");
    }
  }

  // A fresh form, the program in prog/, started with these arguments.
  TMainForm& Start(const std::vector<std::string>& args) {
    form = std::make_unique<TMainForm>(host, dir / "prog", args, options);
    return *form;
  }
  TMainForm& OpenFile(const std::string& path) { return Start({path}); }
  // Writes `spec` as `name` in the folder and opens it.
  TMainForm& Open(const TrajectorySpec& spec, const std::string& name = "t.qz") {
    spec.Write(dir / name);
    return OpenFile(dir / name);
  }

  // The answer the host gives to the next prompt (nullopt: Cancel).
  void Answer(std::optional<std::string> a) { host.promptAnswers.push_back(std::move(a)); }
  std::string LastMessage() const { return host.messages().empty() ? "" : host.messages().back().text; }
  std::string LastPromptTitle() const { return host.prompts.empty() ? "" : host.prompts.back(); }
  // The texts of the messages shown, from message `first` on.
  std::vector<std::string> MessageTexts(size_t first = 0) const {
    std::vector<std::string> texts;
    for (size_t i = first; i < host.messages().size(); ++i) texts.push_back(host.messages()[i].text);
    return texts;
  }

  TempDir dir;  // first made, last removed
  HostT host;
  OpenOptions options;  // of the forms Start makes
  std::unique_ptr<TMainForm> form;
};

}  // namespace orbvue::testing
