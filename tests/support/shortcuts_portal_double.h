// A stand-in for the desktop's GlobalShortcuts portal on a bus of the test's own: it owns the
// portal's name, answers CreateSession and BindShortcuts as told, records every request, and
// lets the test press and release a bound shortcut (Activated, Deactivated) or close the
// session as the desktop would.
#pragma once

#include "tests/support/child_process.h"

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tessaly::testing {

// A session bus daemon of the test's own; ended with the object.
class PrivateBus {
public:
  PrivateBus();
  const std::string &address() const { return address_; }

private:
  std::unique_ptr<ChildProcess> daemon_;
  std::string address_;
};

class ShortcutsPortalDouble {
public:
  enum class Reply { Answer, Never, Cancel };
  struct Behaviour {
    Reply create = Reply::Answer;
    Reply bind = Reply::Answer;
    std::vector<std::string> unbindable = {}; // ids left out of BindShortcuts' answer
  };
  struct Request {
    std::string method;
    std::string arguments; // as GVariant prints them
  };
  struct Offered {
    std::string id;
    std::string preferred_trigger;
  };

  ShortcutsPortalDouble(const std::string &address, Behaviour behaviour);
  ~ShortcutsPortalDouble();
  bool ok() const;

  std::vector<Request> requests() const;
  // The shortcuts of the latest BindShortcuts.
  std::vector<Offered> last_offered() const;

  void press(const std::string &id);   // Activated on the bound session
  void release(const std::string &id); // Deactivated on the bound session
  void close_session();                // the desktop ends the bound session

  struct Impl; // the served objects, on the bus service's thread

private:
  std::unique_ptr<Impl> impl_;
};

} // namespace tessaly::testing
