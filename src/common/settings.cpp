/*
 * Reads, checks and writes the settings file. load reads a regular file of limited size and hands
 * its text to parse, which fills a map from names to values. The accessors look values up in that
 * map and check their form at each call, so a malformed value shows up when it is asked for, not
 * at loading. Settings with a default treat an empty value like an absent one; those read through
 * required report both as missing.
 */
#include "common/settings.h"

#include "base/text.h"
#include "common/commonVar.h"
#include "common/diagnostics.h"
#include "platform/paths.h"
#include "platform/platform.h"
#include "platform/regularFile.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>

namespace quevra {

namespace fs = std::filesystem;

namespace {

// True for an empty text, so the callers test the length as well.
bool all_of(const std::string& s, bool (*pred)(char)) {
    return std::all_of(s.begin(), s.end(), [&](char c) { return pred(c); });
}
// A plain range test, so the result does not depend on the locale as std::islower would.
bool is_lower(char c) {
    return c >= 'a' && c <= 'z';
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
// C0 controls and DEL; the tab is a blank.
bool is_control(char c) {
    // char may be signed: without the cast, UTF-8 bytes from 0x80 up would be negative, fall below
    // 0x20 and count as control characters.
    const auto b = static_cast<unsigned char>(c);
    return (b < 0x20 && c != '\t') || b == 0x7F;
}

constexpr std::size_t kMaxSettingsBytes = 1024 * 1024;

} // namespace

fs::path Settings::default_path() {
    auto base = platform::config_folder();
    // Without a configuration folder the path depends on the folder the program was started in.
    if (!base) base = fs::current_path();
    return *base / "quevra-uploader" / "settings.conf";
}

Expected<Settings> Settings::load(const fs::path& file) {
    // A FIFO or a device given as the settings file is refused, never waited on.
    auto in = platform::RegularFile::open(platform::utf8_of(file));
    if (!in) {
        using Kind = platform::OpenError::Kind;
        switch (in.error().kind) {
        case Kind::Missing:
            return make_error("settings file " + platform::utf8_of(file) +
                              " cannot be read; create it (see README, \"Settings\")");
        case Kind::NotRegular:
            return make_error("settings file " + platform::utf8_of(file) +
                              " is not a regular file");
        // These two share the general message below, which adds the reason given by the open call.
        case Kind::Denied:
        case Kind::Failed:
            break;
        }
        return make_error("settings file " + platform::utf8_of(file) +
                          " cannot be read: " + in.error().message);
    }
    // Only a warning: loading goes on with the file as it is.
    if (platform::is_shared_with_others(file)) {
        diag("settings file " + platform::utf8_of(file) +
             " is readable by other users; restrict it to its owner (chmod 600)");
    }
    // Read one byte past the limit to tell a full-size file from a larger one.
    std::string text(kMaxSettingsBytes + 1, '\0');
    std::size_t have = 0;
    // A read may return fewer bytes than asked for, so the loop goes on until a read gives 0, the
    // end of the file, or the buffer is full.
    while (have < text.size()) {
        auto n = in->read(text.data() + have, text.size() - have);
        if (!n) return make_error("settings file " + platform::utf8_of(file) + ": " + n.error());
        if (*n == 0) break;
        have += *n;
    }
    // A 100-byte file leaves 100 bytes here; one of 1,048,577 bytes or more fills the whole buffer
    // and is refused by the next test.
    text.resize(have);
    if (text.size() > kMaxSettingsBytes) {
        return make_error("settings file " + platform::utf8_of(file) + " is larger than " +
                          std::to_string(kMaxSettingsBytes / 1024) +
                          " KiB; it is no settings file");
    }
    return parse(text, file);
}

Expected<Settings> Settings::parse(std::string_view text, const fs::path& file) {
    // Editors on Windows start UTF-8 files with a byte order mark.
    constexpr std::string_view kBom = "\xEF\xBB\xBF";
    if (text.substr(0, kBom.size()) == kBom) text.remove_prefix(kBom.size());
    Settings s;
    s.file_ = file;
    int lineno = 0;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        // For a last line without a line end, find gives npos: substr then takes the rest, and the
        // next statement empties text, which ends the loop.
        const std::string line(text.substr(0, nl));
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        // Counted before blank lines and comments are skipped, so the number in a message matches
        // what an editor shows.
        ++lineno;
        // Trimming also removes the carriage return of a Windows line end, which the control
        // character test below would otherwise refuse.
        const std::string t(trim(line));
        if (t.empty() || t[0] == '#') continue;
        const auto where = [&] {
            return "settings file " + platform::utf8_of(file) + ", line " + std::to_string(lineno);
        };
        // A NUL or other control character would cut the value short where it
        // meets a C interface (a host name, a path); it is never meant.
        if (std::any_of(t.begin(), t.end(), [](char c) { return is_control(c); }))
            return make_error(where() + ": contains a control character");
        // The first equals sign splits the line, so a value may contain more of them: "a = b=c"
        // gives a the value "b=c". An empty name is an error, an empty value is not.
        const auto eq = t.find('=');
        if (eq == std::string::npos || trim(std::string_view(t).substr(0, eq)).empty())
            return make_error(where() + ": expected \"name = value\"");
        const std::string_view view(t);
        // When a name occurs twice, the later line wins. A '#' after the value does not start a
        // comment but stays part of the value.
        s.values_[std::string(trim(view.substr(0, eq)))] = std::string(trim(view.substr(eq + 1)));
    }
    return s;
}

Expected<void> Settings::save(const fs::path& file,
                              const std::map<std::string, std::string>& values) {
    std::error_code ec;
    // A bare file name has no parent folder to create, and ec then stays clear. A folder that
    // already exists is no error either.
    if (file.has_parent_path()) fs::create_directories(file.parent_path(), ec);
    if (ec)
        return make_error("cannot create " + platform::utf8_of(file.parent_path()) + ": " +
                          ec.message());
    std::ostringstream out;
    out << "# Quevra Uploader settings (keep this file private)\n";
    // The map is ordered by name, so equal settings give the same file text.
    for (const auto& [k, v] : values)
        out << k << " = " << v << "\n";
    return platform::write_private_file(file, out.str());
}

// nullopt means the name does not occur; a line "name =" gives an empty text instead. The
// accessors with defaults test for both.
std::optional<std::string> Settings::get(const std::string& name) const {
    const auto it = values_.find(name);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

Expected<std::string> Settings::required(const std::string& name) const {
    auto v = get(name);
    if (!v || v->empty()) {
        return make_error("setting \"" + name + "\" is missing in " + platform::utf8_of(file_));
    }
    return *v;
}

// The message states the rule but not the rejected value, which keeps signing values out of error
// texts.
Error Settings::malformed(const std::string& name, const std::string& rule) const {
    return make_error("setting \"" + name + "\" in " + platform::utf8_of(file_) +
                      " is malformed: " + rule);
}

Expected<std::string> Settings::host() const {
    auto v = required("host");
    if (!v) return v;
    const bool bad = std::any_of(v->begin(), v->end(), [](char c) {
        return c == '/' || c == ':' || c == '?' || c == '#' || c == '@' || c == ' ';
    });
    if (bad) return malformed("host", "must be a bare host name (no scheme, port or path)");
    return v;
}

Expected<int> Settings::port() const {
    auto v = get("port");
    if (!v || v->empty()) return commonVar::PORT;
    int port = 0;
    const auto [p, ec] = std::from_chars(v->data(), v->data() + v->size(), port);
    // from_chars stops at the first character that does not fit, so the end pointer has to be
    // checked too: "80a" reads as 80 but stops before the a. "70000" fails the range test, and a
    // number too large for int sets ec.
    if (ec != std::errc() || p != v->data() + v->size() || port < 1 || port > 65535) {
        return malformed("port", "must be a number from 1 to 65535");
    }
    return port;
}

Expected<long> Settings::outage_limit_seconds() const {
    auto v = get("outage_limit");
    if (!v || v->empty()) return 1800L;
    long seconds = 0;
    const auto [p, ec] = std::from_chars(v->data(), v->data() + v->size(), seconds);
    // 7 days of 24 hours of 3600 seconds make the 604800 named in the message.
    if (ec != std::errc() || p != v->data() + v->size() || seconds < 1 || seconds > 7L * 24 * 3600)
        return malformed("outage_limit", "must be a whole number of seconds from 1 to 604800");
    return seconds;
}

std::optional<std::uint64_t> upload_limit_from_text(std::string_view text) {
    // Values from parse are already trimmed, but this function also takes text directly, so it
    // drops blanks itself. Tabs are not dropped and make the text invalid.
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    // 0 stands for unlimited, so an empty text sets no limit.
    if (text.empty()) return 0;
    double mb = 0;
    const auto [p, ec] =
        std::from_chars(text.data(), text.data() + text.size(), mb, std::chars_format::fixed);
    // The fixed format stops at an exponent, so "1e3" fails the end test. from_chars also accepts
    // "nan", for which every ordered comparison is false; the negated form !(mb >= 0) refuses it
    // where mb < 0 would not.
    if (ec != std::errc() || p != text.data() + text.size() || !(mb >= 0) || mb > 100000)
        return std::nullopt;
    // "2.5" becomes 2,500,000. Rounding keeps a product just below a whole number from losing a
    // byte, and the upper bound of 100000 MB/s gives 10^11, which fits the type.
    return static_cast<std::uint64_t>(std::llround(mb * 1e6));
}

Expected<std::uint64_t> Settings::upload_limit_bytes() const {
    const auto v = get("upload_limit");
    // An absent setting is read as an empty text and so means unlimited.
    const auto bytes = upload_limit_from_text(v.value_or(""));
    if (!bytes) return malformed("upload_limit", "must be a number of MB/s from 0 to 100000");
    return *bytes;
}

Expected<int> Settings::watch_settle_seconds() const {
    auto v = get("watch_settle_seconds");
    if (!v || v->empty()) return 5;
    int seconds = 0;
    const auto [p, ec] = std::from_chars(v->data(), v->data() + v->size(), seconds);
    // 0 is refused, so a file has to stay unchanged for at least one second.
    if (ec != std::errc() || p != v->data() + v->size() || seconds < 1 || seconds > 3600)
        return malformed("watch_settle_seconds",
                         "must be a whole number of seconds from 1 to 3600");
    return seconds;
}

Expected<std::string> Settings::auth_login() const {
    auto v = required("auth_login");
    // When the setting is missing, v holds the error from required; the test is then skipped and
    // that error is returned as it is.
    if (v && (v->size() != 13 || !all_of(*v, is_lower)))
        return malformed("auth_login", "must be 13 lowercase letters");
    return v;
}

Expected<std::string> Settings::sms_sign_prefix() const {
    auto v = required("sms_sign_prefix");
    if (v && (v->size() != 3 || !all_of(*v, is_lower)))
        return malformed("sms_sign_prefix", "must be 3 lowercase letters");
    return v;
}

Expected<std::string> Settings::sts_iv() const {
    auto v = required("sts_iv");
    // An AES initialization vector is 16 bytes long, one per digit here.
    if (v && (v->size() != 16 || !all_of(*v, is_digit)))
        return malformed("sts_iv", "must be 16 digits");
    return v;
}

// Only a missing or empty value is an error here; the form of the text is not checked.
Expected<std::string> Settings::oss_endpoint() const {
    return required("oss_endpoint");
}
Expected<std::string> Settings::oss_bucket() const {
    return required("oss_bucket");
}

Expected<std::string> Settings::detector() const {
    auto v = get("detector");
    if (!v || v->empty()) return std::string("local");
    // The comparison is exact, so "Local" or "CLOUD" is refused.
    if (*v != "local" && *v != "cloud") return malformed("detector", "must be local or cloud");
    return *v;
}

// An absent face setting gives an error only when its accessor is called, so a file without these
// names still loads.
Expected<std::string> Settings::face_access_key_id() const {
    return required("face_access_key_id");
}
Expected<std::string> Settings::face_access_key_secret() const {
    return required("face_access_key_secret");
}
Expected<std::string> Settings::face_endpoint() const {
    return required("face_endpoint");
}
Expected<std::string> Settings::face_region() const {
    return required("face_region");
}

} // namespace quevra
