// A host without a display: the batch modes and the tests. Message boxes go
// to a log (and, in the batch modes, to standard error) and never block;
// prompts and dialogs answer from queues the caller fills.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "host.h"

namespace orbvue {

class HeadlessHost : public Host {
 public:
  HeadlessHost(int width, int height) : width_(width), height_(height) {}

  int ClientWidth() const override { return width_; }
  int ClientHeight() const override { return height_; }
  void SetClientSize(int width, int height) override;
  void SetWindowPos(int left, int top) override;
  int WindowLeft() const override { return left_; }
  int WindowTop() const override { return top_; }
  void SetCaption(const std::string& caption) override { caption_ = caption; }
  void SetApplicationTitle(const std::string& title) override { appTitle_ = title; }
  void SetBackgroundColor(uint32_t color) override { background_ = color; }
  void ShowPicture(const QImage&) override { ++pictures_; }
  // Keeps the client size as it is: SetClientSize changes nothing.
  void LockClientSize() { sizeLocked_ = true; }
  void Close() override { closed_ = true; }

  void Message(const std::string& text, const std::string& title, MessageIcon icon) override;
  bool AskYesNo(const std::string& text, const std::string& title) override;
  std::optional<std::string> Prompt(const std::string& title, const std::string& text) override;
  std::optional<std::string> ChooseOpenFile(const std::string& initialPath) override;
  std::optional<std::string> ChooseSaveFile(const SaveRequest& request) override;
  std::optional<uint32_t> ChooseColor(uint32_t initial, std::array<uint32_t, 16>& customColors) override;

  void ShowInformation(const InfoReport& report) override { info_ = report; ++infoShown_; }
  const InfoReport& info() const { return info_; }
  int infoShown() const { return infoShown_; }

  void SetClipboardImage(const QImage& image) override { clipboardImage_ = image; }
  void SetClipboardData(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& formats) override {
    clipboardData_ = formats;
  }

  // The tooltip on show, if any: its text, point and area.
  struct ToolTip {
    std::string text;
    int x = 0, y = 0;
    std::array<int, 4> area{};
  };
  void ShowToolTip(const std::string& text, int x, int y, const std::array<int, 4>& area) override {
    toolTip = ToolTip{text, x, y, area};
  }
  void HideToolTip() override { toolTip.reset(); }
  std::optional<ToolTip> toolTip;

  void SetTimerInterval(unsigned milliseconds) override { interval_ = milliseconds; }
  unsigned TimerInterval() const override { return interval_; }
  void SetTimerEnabled(bool enabled) override { timer_ = enabled; }
  bool TimerEnabled() const override { return timer_; }

  void SetMenuChecked(const std::string& item, bool checked) override;
  void SetMenuEnabled(const std::string& item, bool enabled) override;
  void SetMenuCaption(const std::string& item, const std::string& caption) override;
  void SetPopupEnabled(bool enabled) override { popup_ = enabled; }

  // Posted tasks wait in a queue until the owner runs them, as a window's
  // event loop would.
  void Post(std::function<void()> task) override;
  // Runs the tasks posted so far, in order; how many ran.
  int RunPosted();
  // Waits until a task is posted or `timeout` passes; whether one waits.
  bool WaitForPosted(std::chrono::milliseconds timeout);

  // Print every message box to standard error as it comes.
  void SetEchoMessages(bool echo) { echo_ = echo; }

  struct Logged {
    std::string text, title;
    MessageIcon icon;
  };
  const std::vector<Logged>& messages() const { return messages_; }
  const std::string& caption() const { return caption_; }
  const std::string& appTitle() const { return appTitle_; }
  int pictures() const { return pictures_; }
  bool closed() const { return closed_; }
  bool popupEnabled() const { return popup_; }
  // Menu state as last set; absent items are reported as `fallback`.
  bool Checked(const std::string& item, bool fallback = false) const;
  bool Enabled(const std::string& item, bool fallback = false) const;
  std::string Caption(const std::string& item) const;
  const QImage& clipboardImage() const { return clipboardImage_; }
  int left() const { return left_; }
  int top() const { return top_; }

  // Answers for the dialogs, taken from the front; an empty queue cancels
  // (prompts, files, colours) or says No.
  std::deque<std::optional<std::string>> promptAnswers;
  std::deque<std::optional<std::string>> fileAnswers;
  std::deque<std::optional<uint32_t>> colorAnswers;
  std::deque<bool> yesNoAnswers;
  std::vector<std::string> prompts;  // titles of the prompts shown

 private:
  int width_, height_;
  int left_ = 0, top_ = 0;
  std::string caption_, appTitle_;
  uint32_t background_ = 0;
  int pictures_ = 0;
  bool closed_ = false;
  bool timer_ = false;
  unsigned interval_ = 1;
  bool popup_ = false;
  bool echo_ = false;
  bool sizeLocked_ = false;
  std::vector<Logged> messages_;
  std::vector<std::pair<std::string, bool>> checked_, enabled_;
  std::vector<std::pair<std::string, std::string>> captions_;
  QImage clipboardImage_;
  InfoReport info_;
  int infoShown_ = 0;
  std::vector<std::pair<std::string, std::vector<uint8_t>>> clipboardData_;
  // The queue of posted tasks. A host stays copyable: a copy starts with
  // an empty queue of its own.
  struct PostedQueue {
    PostedQueue() = default;
    PostedQueue(const PostedQueue&) {}
    PostedQueue& operator=(const PostedQueue&) { return *this; }
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::function<void()>> tasks;
  } posted_;
};

}  // namespace orbvue
