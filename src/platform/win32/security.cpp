/*
 * Compares Windows account identities and builds or inspects access lists with them. Identities
 * are copied out of tokens and descriptors into Sid objects, so they outlive the system buffers
 * they came from. The current user's identity is the common base: ownership checks compare against
 * it, OwnerOnly grants access to it alone, and grants_others discounts it. Failed lookups lean to
 * caution: the ownership checks answer false, while an access list that cannot be read counts as
 * open to others.
 */
#include "platform/win32/security.h"

#include "platform/win32/handle.h"
#include "platform/win32/wide.h"

#include <aclapi.h>

namespace quevra::platform::win32 {

// A null or invalid identity, or a failed copy, leaves bytes_ empty instead of raising an error.
Sid::Sid(PSID sid) {
    if (!sid || !::IsValidSid(sid)) return;
    const DWORD n = ::GetLengthSid(sid);
    bytes_.resize(n);
    if (!::CopySid(n, bytes_.data(), sid)) bytes_.clear();
}

// Two absent identities are not equal, so a pair of failed lookups cannot pass for a match.
bool Sid::operator==(const Sid& o) const {
    return get() && o.get() && ::EqualSid(get(), o.get());
}

namespace {

// One of the token's records (TokenUser, TokenOwner) in a buffer of its own;
// new[] aligns it for the structure it holds.
Expected<std::vector<BYTE>> token_record(HANDLE token, TOKEN_INFORMATION_CLASS which) {
    // The first call has no buffer and is expected to fail; it only reports the size. That size
    // exceeds the structure's own, because the identity it points to is stored behind it in the
    // same buffer.
    DWORD size = 0;
    ::GetTokenInformation(token, which, nullptr, 0, &size);
    if (size == 0) return make_error("cannot read the process token: " + last_error_text());
    std::vector<BYTE> buf(size);
    if (!::GetTokenInformation(token, which, buf.data(), size, &size))
        return make_error("cannot read the process token: " + last_error_text());
    return buf;
}

Expected<Handle> own_token() {
    HANDLE raw = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw))
        return make_error("cannot open the process token: " + last_error_text());
    return Handle(raw);
}

Sid well_known(WELL_KNOWN_SID_TYPE type) {
    BYTE buf[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof buf;
    if (!::CreateWellKnownSid(type, nullptr, buf, &size)) return Sid();
    return Sid(buf);
}

} // namespace

Expected<Sid> token_user(HANDLE token) {
    auto record = token_record(token, TokenUser);
    if (!record) return Error{record.error()};
    // The pointer leads into record, so the identity is copied before that buffer is released on
    // return.
    return Sid(reinterpret_cast<TOKEN_USER*>(record->data())->User.Sid);
}

Expected<Sid> current_user() {
    auto token = own_token();
    if (!token) return Error{token.error()};
    return token_user(token->get());
}

bool runs_as_current_user(DWORD pid) {
    Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process) return false;
    HANDLE raw = nullptr;
    if (!::OpenProcessToken(process.get(), TOKEN_QUERY, &raw)) return false;
    Handle token(raw);
    const auto them = token_user(token.get());
    const auto me = current_user();
    // Both lookups must succeed as well as agree; a process or token that cannot be opened has
    // already given false.
    return them && me && *them == *me;
}

bool owned_by_current_user(const std::wstring& path) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                                nullptr, nullptr, nullptr, &sd) != ERROR_SUCCESS)
        return false;
    // The owner pointer leads into the descriptor, so it must be copied before LocalFree.
    const Sid found(owner);
    ::LocalFree(sd);
    auto token = own_token();
    if (!token) return false;
    if (const auto me = token_user(token->get()); me && *me == found) return true;
    // The token's default owner for new objects can differ from its user: for an elevated
    // administrator it may be the Administrators group. Files this program made would then fail
    // the first comparison, so this owner is accepted too.
    auto record = token_record(token->get(), TokenOwner);
    return record && Sid(reinterpret_cast<TOKEN_OWNER*>(record->data())->Owner) == found;
}

Expected<OwnerOnly> OwnerOnly::make(bool folder) {
    auto me = current_user();
    if (!me) return Error{me.error()};
    OwnerOnly o;
    // ACCESS_ALLOWED_ACE already includes the first four bytes of the identity, so this is four
    // more than needed. For a 28-byte identity it gives 8 + 12 + 28 = 48 where 44 would do.
    const DWORD size = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + ::GetLengthSid(me->get());
    o.acl_.resize(size);
    const DWORD inherit = folder ? OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE : 0;
    if (!::InitializeAcl(o.dacl(), size, ACL_REVISION) ||
        !::AddAccessAllowedAceEx(o.dacl(), ACL_REVISION, inherit, FILE_ALL_ACCESS, me->get()))
        return make_error("cannot make an owner-only access list: " + last_error_text());
    return o;
}

// The result points into this object, so the object must stay in place and alive while the pointer
// is used. The protected flag keeps the parent folder's inheritable entries from being added to
// the single one granted here.
SECURITY_ATTRIBUTES* OwnerOnly::attributes() {
    // Rebuilt at each call: the descriptor points into acl_, which a move of
    // this object carries along.
    ::InitializeSecurityDescriptor(&sd_, SECURITY_DESCRIPTOR_REVISION);
    ::SetSecurityDescriptorDacl(&sd_, TRUE, dacl(), FALSE);
    ::SetSecurityDescriptorControl(&sd_, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
    sa_ = SECURITY_ATTRIBUTES{sizeof sa_, &sd_, FALSE};
    return &sa_;
}

DWORD OwnerOnly::apply_to(const std::wstring& path) {
    // The descriptor set on an open handle, not SetNamedSecurityInfoW: under
    // Wine that call leaves a folder's list as it was. A protected list has
    // nothing to take from the parent, so the inheritance work the named call
    // adds is not missed.
    const Handle object(::CreateFileW(path.c_str(), WRITE_DAC,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    // Asks only for the right to change the list, which an owner normally has even when the
    // present list grants nothing. The flag for backup semantics is what lets a folder be opened.
    if (!object) return ::GetLastError();
    if (!::SetKernelObjectSecurity(object.get(),
                                   DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                   attributes()->lpSecurityDescriptor))
        return ::GetLastError();
    return ERROR_SUCCESS;
}

bool grants_others(PACL dacl, PSID owner) {
    // A null list means no restriction at all, so everyone has access. An empty list is the
    // opposite: it grants nothing, and the loop below ends in false.
    if (!dacl) return true;
    ACL_SIZE_INFORMATION info{};
    if (!::GetAclInformation(dacl, &info, sizeof info, AclSizeInformation)) return true;
    const auto me = current_user();
    const Sid system = well_known(WinLocalSystemSid);
    const Sid admins = well_known(WinBuiltinAdministratorsSid);
    // The null test covers an identity that could not be looked up; it then matches no entry.
    const auto is = [](PSID sid, PSID other) { return other && ::EqualSid(sid, other); };
    for (DWORD i = 0; i < info.AceCount; ++i) {
        void* raw = nullptr;
        if (!::GetAce(dacl, i, &raw)) continue;
        const auto* header = static_cast<const ACE_HEADER*>(raw);
        // Denials only narrow; an entry only passed on to children does not
        // apply to the object itself.
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE))
            continue;
        auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(raw);
        if (ace->Mask == 0) continue;
        // The identity is stored inside the entry from this field on, so the field's address
        // serves as the pointer to it.
        PSID sid = &ace->SidStart;
        // The system account and administrators are not counted as others. A list granting the
        // owner, the system and Users passes over the first two entries and returns true at the
        // third.
        if (is(sid, owner) || (me && is(sid, me->get())) || is(sid, system.get()) ||
            is(sid, admins.get()))
            continue;
        return true;
    }
    return false;
}

// An empty result means the security information could not be read, which is_shared_with_others
// turns into false.
std::optional<bool> shared_with_others(const std::wstring& path) {
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT,
                                DACL_SECURITY_INFORMATION | OWNER_SECURITY_INFORMATION, &owner,
                                nullptr, &dacl, nullptr, &sd) != ERROR_SUCCESS)
        return std::nullopt;
    // Both pointers lead into the descriptor, so the answer is worked out before it is freed.
    const bool shared = grants_others(dacl, owner);
    ::LocalFree(sd);
    return shared;
}

} // namespace quevra::platform::win32
