/*
 * Keeps a desktop shell's state in memory: windows are records in a map keyed by label, posted
 * tasks wait in a queue, and events sent to listening windows are appended to a list that can be
 * read back. Page calls, navigation checks, subscriptions and window events go through core_,
 * which calls back into this object as the Shell. One non-recursive mutex guards the records, the
 * queue and the desktop values, so the run handler, the tasks and the commands are called with it
 * released. No thread is started here: a posted task runs only while a caller is inside
 * answer_from, run_pending or run_until.
 */
#include "src/shell/headless_shell.h"

namespace tessaly::shell {

HeadlessShell::HeadlessShell(ShellBuilder builder, config::ShellContext context)
    : core_(std::move(builder), std::move(context)) {
  // Windows exist before start() runs the setup routine. The status is dropped, so when two
  // settings share a label the first window stays and the second is skipped.
  for (const config::WindowSettings &w : core_.context().configuration.windows)
    if (w.create) (void)create_window(w);
}

Status HeadlessShell::start(RunEventHandler handler) {
  // Stored before setup, so an exit request made by the setup routine already reaches the handler.
  // When setup fails, Ready is never sent.
  run_handler_ = std::move(handler);
  if (auto ok = core_.setup(*this); !ok) return ok;
  RunEvent ready{RunEventKind::Ready};
  if (run_handler_) run_handler_(*this, ready);
  return {};
}

void HeadlessShell::exit() {
  // Without a granted exit request there is no stored code, and the event carries 0.
  RunEvent event{RunEventKind::Exit, exit_code().value_or(0)};
  if (run_handler_) run_handler_(*this, event);
}

Answer HeadlessShell::answer_from(std::string_view label, std::string command, Json args,
                                  std::string_view page_url) {
  // The slot is shared between this call and the reply callback, which may run on another thread;
  // both touch it only under mutex_.
  auto result = std::make_shared<std::optional<Answer>>();
  Reply reply(
      [this, result](Answer answer) {
        std::lock_guard lock(mutex_);
        *result = std::move(answer);
        changed_.notify_all();
      },
      Reply::Unanswered::Rejected);
  // Called without mutex_, because the command may use shell methods that take it, or answer at
  // once on this thread.
  core_.invoke(*this, label, page_url, std::move(command), std::move(args), std::move(reply));
  std::unique_lock lock(mutex_);
  while (!result->has_value()) {
    // Wakes for the reply or for a posted task, since the command may need that task to run before
    // it can answer. There is no time limit. Once the reply is in, tasks still queued are left for
    // the next run.
    changed_.wait(lock, [&] { return result->has_value() || !tasks_.empty(); });
    if (!result->has_value()) run_one_locked(lock);
  }
  return std::move(**result);
}

Result<Json> HeadlessShell::invoke_from(std::string_view label, std::string command, Json args,
                                        std::string_view page_url) {
  Answer answer = answer_from(label, std::move(command), std::move(args), page_url);
  Json value = Json::parse(answer.json); // the reply lets only JSON text through
  if (answer.ok) return value;
  return fail(value.is_string() ? value.get<std::string>() : answer.json);
}

bool HeadlessShell::navigate(std::string_view label, std::string_view url) const {
  return core_.allow_navigation(label, url);
}

Status HeadlessShell::close_window(std::string_view label) {
  // True means the handler held the window open: the call still succeeds and the record stays, so
  // success alone does not prove that the window is gone. The handler is asked before the label is
  // looked up, and before locking so that it can use the shell.
  if (core_.window_event(*this, {std::string(label), WindowEventKind::CloseRequested})) return {};
  std::lock_guard lock(mutex_);
  const auto it = windows_.find(label);
  if (it == windows_.end()) return fail("window {} not found", label);
  windows_.erase(it);
  // Runs under mutex_, so it must not call back into a shell method that locks.
  core_.forget_window(label);
  return {};
}

std::vector<HeadlessShell::Delivered> HeadlessShell::delivered() const {
  std::lock_guard lock(mutex_);
  return delivered_;
}

std::optional<HeadlessShell::WindowRecord> HeadlessShell::window(std::string_view label) const {
  std::lock_guard lock(mutex_);
  const auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}

// Expects the lock held and returns with it held, but releases it while the task runs, so a task
// can post others or change windows. The task leaves the queue first, so a nested run cannot start
// it twice.
bool HeadlessShell::run_one_locked(std::unique_lock<std::mutex> &lock) {
  if (tasks_.empty()) return false;
  UniqueFunction<void()> task = std::move(tasks_.front());
  tasks_.pop_front();
  lock.unlock();
  task();
  lock.lock();
  return true;
}

std::size_t HeadlessShell::run_pending() {
  std::unique_lock lock(mutex_);
  std::size_t n = 0;
  // Tasks posted by a running task are run and counted too: one task that posts one other gives 2.
  // A task that always posts itself again would keep this from returning.
  while (run_one_locked(lock))
    ++n;
  return n;
}

bool HeadlessShell::run_until(const std::function<bool()> &done,
                              std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock lock(mutex_);
  for (;;) {
    // Empties the queue before each question, so done is asked at least once, even with a zero
    // timeout. The deadline is checked only while waiting, so a long task can overrun it.
    while (run_one_locked(lock)) {
    }
    lock.unlock();
    const bool met = done(); // may call into the shell
    lock.lock();
    if (met) return true;
    // Only a posted task leads to another question. A condition made true by another thread
    // without a post goes unnoticed, and the timeout then returns false without asking again.
    if (!changed_.wait_until(lock, deadline, [&] { return !tasks_.empty(); })) return false;
  }
}

std::optional<int> HeadlessShell::exit_code() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

Status HeadlessShell::change(std::string_view label,
                             const std::function<void(WindowRecord &)> &edit) {
  std::lock_guard lock(mutex_);
  const auto it = windows_.find(label);
  if (it == windows_.end()) return fail("window {} not found", label);
  // Runs under mutex_, so the edit must touch only the record and call no locking shell method.
  // For an unknown label it is not called at all.
  edit(it->second);
  return {};
}

Status HeadlessShell::create_window(const config::WindowSettings &settings) {
  std::lock_guard lock(mutex_);
  if (windows_.contains(settings.label))
    return fail("a window labelled {} already exists", settings.label);
  // A position left out of the settings becomes 0.
  windows_.emplace(settings.label,
                   WindowRecord{.settings = settings,
                                .visible = settings.visible,
                                .focus_requests = 0,
                                .in_taskbar = !settings.skip_taskbar,
                                .rect = {settings.x.value_or(0), settings.y.value_or(0),
                                         settings.width, settings.height},
                                .on_top = settings.always_on_top,
                                .input_region = std::nullopt,
                                .shape = std::nullopt});
  return {};
}

bool HeadlessShell::has_window(std::string_view label) const {
  std::lock_guard lock(mutex_);
  return windows_.contains(label);
}

Status HeadlessShell::show_window(std::string_view label) {
  return change(label, [&](WindowRecord &w) {
    w.visible = true;
    w.minimized = false;
  });
}

Status HeadlessShell::hide_window(std::string_view label) {
  return change(label, [&](WindowRecord &w) { w.visible = false; });
}

Result<bool> HeadlessShell::is_visible(std::string_view label) const {
  // Works on a copy of the record, so the lock is already released when the field is read.
  const auto w = window(label);
  if (!w) return fail("window {} not found", label);
  return w->visible;
}

Result<bool> HeadlessShell::is_minimized(std::string_view label) const {
  const auto w = window(label);
  if (!w) return fail("window {} not found", label);
  return w->minimized;
}

Status HeadlessShell::set_minimized(std::string_view label, bool minimized) {
  return change(label, [&](WindowRecord &w) { w.minimized = minimized; });
}

Status HeadlessShell::focus_window(std::string_view label) {
  // Counts the request for a hidden window as well, and leaves its visibility alone.
  return change(label, [](WindowRecord &w) { ++w.focus_requests; });
}

Status HeadlessShell::set_taskbar_entry(std::string_view label, bool shown) {
  return change(label, [&](WindowRecord &w) { w.in_taskbar = shown; });
}

Status HeadlessShell::set_window_rect(std::string_view label, Rect rect) {
  return change(label, [&](WindowRecord &w) { w.rect = rect; });
}

Result<Rect> HeadlessShell::window_rect(std::string_view label) const {
  std::lock_guard lock(mutex_);
  const auto it = windows_.find(label);
  if (it == windows_.end()) return fail("window {} not found", label);
  return it->second.rect;
}

Status HeadlessShell::set_always_on_top(std::string_view label, bool on_top) {
  return change(label, [&](WindowRecord &w) { w.on_top = on_top; });
}

Status HeadlessShell::set_input_region(std::string_view label, std::optional<Rect> rect) {
  return change(label, [&](WindowRecord &w) { w.input_region = rect; });
}

Status HeadlessShell::set_window_shape(std::string_view label,
                                       std::optional<std::vector<Rect>> parts) {
  return change(label, [&](WindowRecord &w) { w.shape = std::move(parts); });
}

Status HeadlessShell::center_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  const auto it = windows_.find(label);
  if (it == windows_.end()) return fail("window {} not found", label);
  // The first monitor stands for the one the window is on.
  const Rect area = monitors_.empty() ? Rect{} : monitors_.front().work_area;
  Rect &r = it->second.rect;
  // With the default work area (0, 32, 1920x1048), an 800x600 window goes to x = (1920 - 800) / 2
  // = 560 and y = 32 + (1048 - 600) / 2 = 256. A window wider than the area gets an x left of it;
  // with no monitors the area is all zeros, and the same window goes to -400, -300.
  r.x = area.x + (area.width - r.width) / 2;
  r.y = area.y + (area.height - r.height) / 2;
  ++it->second.centred;
  return {};
}

std::vector<std::string> HeadlessShell::window_labels() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto &[label, record] : windows_)
    out.push_back(label);
  return out;
}

// As on the desktop: there is no capture protection to be had.
Status HeadlessShell::set_content_protected(std::string_view label, bool) {
  if (!has_window(label)) return fail("window {} not found", label);
  return fail("{}", kNoCaptureProtection);
}

Result<Point> HeadlessShell::pointer_position() const {
  std::lock_guard lock(mutex_);
  return pointer_;
}

Result<std::vector<Monitor>> HeadlessShell::monitors() const {
  std::lock_guard lock(mutex_);
  return monitors_;
}

void HeadlessShell::set_pointer(Point p) {
  std::lock_guard lock(mutex_);
  pointer_ = p;
}

void HeadlessShell::set_monitors(std::vector<Monitor> monitors) {
  std::lock_guard lock(mutex_);
  monitors_ = std::move(monitors);
}

void HeadlessShell::set_theme(Theme theme) {
  std::lock_guard lock(mutex_);
  theme_ = theme;
}

Theme HeadlessShell::theme() const {
  std::lock_guard lock(mutex_);
  return theme_;
}

platform::ColorScheme HeadlessShell::desktop_color_scheme() const {
  std::lock_guard lock(mutex_);
  return desktop_;
}

void HeadlessShell::change_desktop_color_scheme(platform::ColorScheme scheme) {
  {
    std::lock_guard lock(mutex_);
    desktop_ = scheme;
  }
  // The new scheme is stored and the lock released first, so a handler that asks for it gets the
  // new value. The labels are copies, so handlers may create or close windows during the loop.
  for (const std::string &label : window_labels())
    core_.window_event(*this, {label, WindowEventKind::ThemeChanged});
}

void HeadlessShell::emit(std::string_view event, const Json &payload) {
  for (const std::string &label : core_.subscribers(event))
    (void)emit_to(label, event, payload);
}

Status HeadlessShell::emit_to(std::string_view label, std::string_view event, const Json &payload) {
  const bool listening = core_.subscribed(label, event);
  std::lock_guard lock(mutex_);
  // Success means only that the window exists; without a subscription nothing is recorded.
  if (!windows_.contains(label)) return fail("window {} not found", label);
  // Like a page, only a listening window takes the event in.
  if (listening) delivered_.push_back({std::string(label), std::string(event), payload});
  return {};
}

std::uint64_t HeadlessShell::listen(std::string event, EventHandler handler) {
  return core_.listen(std::move(event), std::move(handler));
}

void HeadlessShell::unlisten(std::uint64_t id) {
  core_.unlisten(id);
}

void HeadlessShell::post(UniqueFunction<void()> task) {
  std::lock_guard lock(mutex_);
  tasks_.push_back(std::move(task));
  // Wakes a waiting answer_from or run_until, which then runs the task on its own thread.
  changed_.notify_all();
}

void HeadlessShell::second_instance(std::vector<std::string> arguments,
                                    std::string working_folder) {
  // The arguments move into the task, because it runs after this call has returned.
  post([this, arguments = std::move(arguments), working_folder = std::move(working_folder)] {
    core_.second_instance(*this, arguments, working_folder);
  });
}

void HeadlessShell::request_exit(int code) {
  ask_to_exit(code, false);
}

void HeadlessShell::end_session() {
  ask_to_exit(0, true);
}

void HeadlessShell::ask_to_exit(int code, bool session_end) {
  RunEvent event{RunEventKind::ExitRequested, code};
  event.session_end = session_end;
  // The handler gets the event by reference and can set prevent_exit on it; without a handler
  // nothing holds the exit.
  if (run_handler_) run_handler_(*this, event);
  if (event.prevent_exit) return;
  std::lock_guard lock(mutex_);
  // Granting an exit only records the code, and a later granted request replaces it; sending the
  // Exit event is left to exit().
  exit_code_ = code;
}

} // namespace tessaly::shell
