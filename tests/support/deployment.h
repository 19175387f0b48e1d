#pragma once
// What a panel deployed in containers meets: a file mounted on its own, and two
// processes of the same number. Each is made for a child process (forked, or about
// to run a program): none of it can be undone in the process that makes it.
#include <sys/types.h>

#include <functional>
#include <string>

namespace lvtest {

// Stands `source` at `target`, as a container mounts a single settings or data file:
// a bind mount in a mount namespace of this process (and its children) of its own.
// Where no mount can be made (no privilege), every rename of this process fails with
// EBUSY instead, as a rename over a mount point does. Answers the file that holds
// what is then written at `target`: `source` under the mount, `target` without it;
// empty when neither could be made.
std::string mountFileOver(const std::string& source, const std::string& target);

// Starts `body` as process number 1 of a process-number namespace of its own, as the
// first process of a container is; answers the process to wait for with
// waitForChild. Where no namespace can be made, `body` runs in a plain forked child.
// `contained` (optional) tells which of the two it is.
pid_t startAsFirstProcess(const std::function<int()>& body, bool* contained = nullptr);
// The exit code of a child started so (-1 when it did not end normally).
int waitForChild(pid_t child);

// A card of its own at `folder` (a small ext4 volume on a loop device, the folder a
// link to where it is mounted) that can be pulled and plugged again. Pulled, every
// read and write of what was open on it fails (EIO), as when a card leaves its slot,
// and its folder is gone; plugged again, the card as it was when pulled is mounted
// anew at the folder. Needs the superuser, a loop device and mkfs.ext4: mounted()
// says whether it could be made.
class PluggableCard {
 public:
  explicit PluggableCard(const std::string& folder);
  ~PluggableCard();
  PluggableCard(const PluggableCard&) = delete;
  PluggableCard& operator=(const PluggableCard&) = delete;
  bool mounted() const { return mounted_; }
  bool pull();
  bool plug();

 private:
  bool mount();
  std::string folder_, images_;
  int plugs_ = 0;
  bool mounted_ = false;
};

// Mounts `folder` read-only for this process and its children (a mount namespace of
// their own), with the file `writable` in it still writable, as a container binds a
// data file into a read-only folder. Without a mount (no privilege) the folder is
// made read-only to this user. False when neither could be made.
bool readOnlyFolderWithWritableFile(const std::string& folder, const std::string& writable);

}  // namespace lvtest
