#pragma once
// Who the process is and who may reach what it makes: the current user's
// SID, access lists that admit that user alone, and reading a list back.

#include "base/expected.h"

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace quevra::platform::win32 {

// A security identifier in a buffer of its own.
class Sid {
  public:
    Sid() = default;
    explicit Sid(PSID sid); // copies it
    PSID get() const { return bytes_.empty() ? nullptr : const_cast<BYTE*>(bytes_.data()); }
    bool operator==(const Sid& o) const;

  private:
    std::vector<BYTE> bytes_;
};

// The user a token stands for.
Expected<Sid> token_user(HANDLE token);
// The user this process runs as.
Expected<Sid> current_user();
// True when process `pid` runs as the current user; false as well when that
// cannot be told (the process is gone, or not ours to look into).
bool runs_as_current_user(DWORD pid);
// True when the owner of the file or folder is the current user (or the
// owner the process gives what it creates, the Administrators for an
// elevated administrator).
bool owned_by_current_user(const std::wstring& path);

// A protected access list granting the current user alone all access. For a
// folder the grant passes on to what is made inside it.
class OwnerOnly {
  public:
    static Expected<OwnerOnly> make(bool folder);

    // For creating an object with the list; valid while this lives.
    SECURITY_ATTRIBUTES* attributes();
    PACL dacl() { return reinterpret_cast<PACL>(acl_.data()); }
    // Gives an existing file or folder the list, blocking what it would
    // inherit; the system's error code, ERROR_SUCCESS when done.
    DWORD apply_to(const std::wstring& path);

  private:
    std::vector<BYTE> acl_;
    SECURITY_DESCRIPTOR sd_{};
    SECURITY_ATTRIBUTES sa_{};
};

// Whether `dacl` grants any access to someone besides `owner`, the current
// user, SYSTEM and the Administrators. No list at all lets everyone in.
bool grants_others(PACL dacl, PSID owner);
// The same for the access list of a file or folder; nullopt when it cannot
// be read.
std::optional<bool> shared_with_others(const std::wstring& path);

} // namespace quevra::platform::win32
