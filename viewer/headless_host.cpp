/*
 * Keeps what the viewer sets in plain members and answers its questions from the front of queues,
 * which the caller fills before the command that asks. Menu states lie in lists of pairs that the
 * setters update in place and the getters search. Only the posted tasks are guarded by a mutex,
 * since Post may come from a conversion's thread; the owner waits with WaitForPosted and runs them
 * with RunPosted on its own thread.
 */
#include "headless_host.h"

#include <cstdio>

namespace orbvue {

namespace {

// Keeps each key at most once, so the first match in Find is the only one.
template <typename T>
void Upsert(std::vector<std::pair<std::string, T>>& list, const std::string& key, const T& value) {
  for (auto& [k, v] : list)
    if (k == key) {
      v = value;
      return;
    }
  list.emplace_back(key, value);
}

// The pointer leads into the list and holds only until the next Upsert; null tells an absent item
// from a stored false.
template <typename T>
const T* Find(const std::vector<std::pair<std::string, T>>& list, const std::string& key) {
  for (const auto& [k, v] : list)
    if (k == key) return &v;
  return nullptr;
}

}  // namespace

void HeadlessHost::SetClientSize(int width, int height) {
  if (sizeLocked_) return;
  width_ = width;
  height_ = height;
}

void HeadlessHost::SetWindowPos(int left, int top) {
  left_ = left;
  top_ = top;
}

void HeadlessHost::Message(const std::string& text, const std::string& title, MessageIcon icon) {
  messages_.push_back({text, title, icon});
  if (echo_) std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
}

bool HeadlessHost::AskYesNo(const std::string& text, const std::string& title) {
  // Logged like a message, but not echoed to standard error.
  messages_.push_back({text, title, MessageIcon::Information});
  if (yesNoAnswers.empty()) return false;
  const bool answer = yesNoAnswers.front();
  yesNoAnswers.pop_front();
  return answer;
}

std::optional<std::string> HeadlessHost::Prompt(const std::string& title, const std::string&) {
  prompts.push_back(title);
  if (promptAnswers.empty()) return std::nullopt;
  auto answer = promptAnswers.front();
  promptAnswers.pop_front();
  return answer;
}

// Shares fileAnswers with ChooseSaveFile, so answers must be queued in the order the dialogs come.
// A queued nullopt cancels one dialog and keeps the later answers.
std::optional<std::string> HeadlessHost::ChooseOpenFile(const std::string&) {
  if (fileAnswers.empty()) return std::nullopt;
  auto answer = fileAnswers.front();
  fileAnswers.pop_front();
  return answer;
}

std::optional<std::string> HeadlessHost::ChooseSaveFile(const SaveRequest&) {
  if (fileAnswers.empty()) return std::nullopt;
  auto answer = fileAnswers.front();
  fileAnswers.pop_front();
  return answer;
}

std::optional<uint32_t> HeadlessHost::ChooseColor(uint32_t, std::array<uint32_t, 16>&) {
  if (colorAnswers.empty()) return std::nullopt;
  auto answer = colorAnswers.front();
  colorAnswers.pop_front();
  return answer;
}

void HeadlessHost::SetMenuChecked(const std::string& item, bool checked) { Upsert(checked_, item, checked); }

void HeadlessHost::SetMenuEnabled(const std::string& item, bool enabled) { Upsert(enabled_, item, enabled); }

void HeadlessHost::SetMenuCaption(const std::string& item, const std::string& caption) {
  Upsert(captions_, item, caption);
}

bool HeadlessHost::Checked(const std::string& item, bool fallback) const {
  const bool* v = Find(checked_, item);
  return v ? *v : fallback;
}

bool HeadlessHost::Enabled(const std::string& item, bool fallback) const {
  const bool* v = Find(enabled_, item);
  return v ? *v : fallback;
}

std::string HeadlessHost::Caption(const std::string& item) const {
  const std::string* v = Find(captions_, item);
  return v ? *v : std::string();
}

void HeadlessHost::Post(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(posted_.mutex);
    posted_.tasks.push_back(std::move(task));
  }
  posted_.cv.notify_all();
}

int HeadlessHost::RunPosted() {
  std::deque<std::function<void()>> tasks;
  {
    std::lock_guard<std::mutex> lock(posted_.mutex);
    // Tasks run after the lock is released, so one may call Post without deadlock. With two queued
    // and the first posting a third, this returns 2 and the third waits for the next call.
    tasks.swap(posted_.tasks);
  }
  for (auto& task : tasks) task();
  return static_cast<int>(tasks.size());
}

bool HeadlessHost::WaitForPosted(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(posted_.mutex);
  // The condition is tested before sleeping, so a task posted earlier returns true at once.
  return posted_.cv.wait_for(lock, timeout, [this] { return !posted_.tasks.empty(); });
}

}  // namespace orbvue
