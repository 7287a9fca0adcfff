// The check of an area through its driver's row: the area is opened
// read-only (so that the check reads through the descriptors of that open
// where its driver wants them, its shared locks in place), and the driver's
// check tells the problems. A base the library refuses to open is checked
// on its own to say why.
#include "ferrol/areacheck.h"

#include <cerrno>

namespace {

// The caller's side of a check: ferrol's own reading of messages and files.
class Reader : public MBCHECKREADER {
 public:
  Reader(const ReadArea &area, bool opened) : area_(area), opened_(opened) {}

  MSGAREA *Area() override { return opened_ ? area_.area() : nullptr; }
  std::vector<uint32_t> Numbers() override { return area_.Numbers(); }
  std::string ReadMsg(uint32_t number, bool body, bool *held) override {
    MSGVIEW view;
    std::string why;
    const bool read = ReadMessage(area_.area(), number, body, &view, &why);
    *held = view.locked;
    return read ? std::string() : why;
  }
  std::string DiagnoseFile(const std::string &file) override { return ::DiagnoseFile(file); }
  std::string HeldLocked(const std::string &file) override { return ::HeldLocked(file); }

 private:
  const ReadArea &area_;
  bool opened_;
};

}  // namespace

bool CheckArea(const AREANAME &name, ProblemList *problems, std::string *error) {
  const MBDRIVER *driver = name.driver;
  ReadArea area;
  const bool opened = area.Open(name, error);
  if (!opened) {
    // Missing, unreadable or locked files end the check, as the open found
    // them (a lock let go of since is still the reason the open failed); a
    // base whose files are there but which the library refuses is damaged,
    // and the check tells how.
    if (area.unopenable() || !name.base()) return false;
    for (const char *const *ext = driver->openFiles; ext != nullptr && *ext != nullptr; ++ext) {
      if (!DiagnoseFile(name.path + *ext).empty()) return false;
    }
    if (TooLong(name, name.path)) return false;
  }
  if (driver == nullptr || driver->Check == nullptr) return opened;
  Reader reader(area, opened);
  const MBCHECKRESULT result = driver->Check(name.path.c_str(), &reader, problems, error);
  if (result == MBCHECK_BUSY) {
    if (!opened) *error = name.given + ": held locked by another program";
    return false;
  }
  if (!opened) {
    if (result == MBCHECK_UNREADABLE) return false;
    if (problems->empty()) problems->push_back(*error);
    error->clear();
  }
  return true;
}
