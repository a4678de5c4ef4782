/*
 * Turns the JSON data file into users with their activity ids and activities with their points,
 * then answers lookups on them. load reads the bytes and hands them to parse, which walks two
 * parallel trees through one Reader and stops at the first failed check with that check's message.
 * The lookups scan in file order and return pointers into the object's own vectors, so a result
 * must not outlive the DemoData it came from.
 */
#include "standin/demo_data.h"

#include <rapidjson/document.h>

#include <fstream>
#include <sstream>

namespace quevra::standin {

namespace {

// The file is parsed twice: once typed (to know numbers from texts) and once
// with numbers kept as their source text. Both trees have the same shape.
struct Node {
    // Decides what kind a value is. The digits come from the other tree: 202.50 is a double here
    // and the string "202.50" there.
    const rapidjson::Value* typed;
    const rapidjson::Value* raw;
};

// Each failed check goes through fail, which stores the message and returns false. Callers can
// therefore chain checks with || and read error once at the end.
class Reader {
  public:
    explicit Reader(std::string origin) : origin_(std::move(origin)) {}

    bool member(Node n, const char* name, Node& out, const std::string& where) {
        if (!n.typed->IsObject() || !n.typed->HasMember(name)) {
            fail(where + ": missing \"" + name + "\"");
            return false;
        }
        // Both trees come from the same text, so a name found in the typed tree is also in the raw
        // one and needs no second test.
        out = Node{&(*n.typed)[name], &(*n.raw)[name]};
        return true;
    }

    bool text(Node n, const char* name, std::string& out, const std::string& where) {
        // Starts as a copy only so that both pointers are set; member overwrites it on success.
        Node m = n;
        if (!member(n, name, m, where)) return false;
        if (!m.typed->IsString()) return fail(where + ": \"" + name + "\" must be a text");
        out.assign(m.typed->GetString(), m.typed->GetStringLength());
        return true;
    }

    bool raw_value(Node n, RawValue& out, const std::string& where) {
        if (n.typed->IsNumber()) {
            // GetString is valid on a number here because the raw tree was parsed with numbers
            // kept as strings.
            out = RawValue{std::string(n.raw->GetString(), n.raw->GetStringLength()), true};
            return true;
        }
        if (n.typed->IsString()) {
            out = RawValue{std::string(n.typed->GetString(), n.typed->GetStringLength()), false};
            return true;
        }
        return fail(where + ": must be a number or a text");
    }

    bool number(Node n, const char* name, RawValue& out, const std::string& where) {
        Node m = n;
        if (!member(n, name, m, where)) return false;
        // This test has to come before raw_value, which would accept a quoted text too.
        if (!m.typed->IsNumber()) return fail(where + ": \"" + name + "\" must be a number");
        return raw_value(m, out, where);
    }

    bool array(Node n, const char* name, Node& out, const std::string& where) {
        if (!member(n, name, out, where)) return false;
        if (!out.typed->IsArray()) return fail(where + ": \"" + name + "\" must be an array");
        return true;
    }

    bool fail(const std::string& what) {
        error = "data file " + origin_ + ": " + what;
        return false;
    }

    std::string error;

  private:
    std::string origin_;
};

} // namespace

// For written "202.50" and sent "202" the dot is at 3 and the first three characters agree, so
// they match. Sent "20" fails because the whole part must be equal, and "202.5" fails because it
// is neither the whole part nor the exact text. An id written without a dot matches only exactly.
bool activity_id_matches(const std::string& written, const std::string& sent) {
    if (sent.empty()) return false;
    if (written == sent) return true;
    const auto dot = written.find('.');
    return dot != std::string::npos && written.compare(0, dot, sent) == 0 && dot == sent.size();
}

Expected<DemoData> DemoData::load(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return make_error("data file " + file.string() + " cannot be read");
    std::ostringstream text;
    text << in.rdbuf();
    return parse(text.str(), file.string());
}

Expected<DemoData> DemoData::parse(const std::string& json, const std::string& origin) {
    rapidjson::Document typed;
    rapidjson::Document raw;
    typed.Parse(json.c_str(), json.size());
    // Second pass over the same bytes, this time keeping each number as its source text.
    raw.Parse<rapidjson::kParseNumbersAsStringsFlag>(json.c_str(), json.size());
    if (typed.HasParseError() || raw.HasParseError() || !typed.IsObject()) {
        return make_error("data file " + origin + " is not a JSON object");
    }
    Reader r(origin);
    DemoData data;
    const Node root{&typed, &raw};

    Node users = root;
    if (!r.array(root, "users", users, "top level")) return make_error(r.error);
    for (rapidjson::SizeType i = 0; i < users.typed->Size(); ++i) {
        const Node u{&(*users.typed)[i], &(*users.raw)[i]};
        const std::string where = "users[" + std::to_string(i) + "]";
        User user;
        Node uid = root;
        Node acts = root;
        // The order matters: uid must be located by member before raw_value can read it. A uid may
        // be a number or a text, so number is not used for it.
        if (!r.text(u, "tel", user.tel, where) || !r.member(u, "uid", uid, where) ||
            !r.raw_value(uid, user.uid, where + ".uid") || !r.text(u, "name", user.name, where) ||
            !r.array(u, "activities", acts, where)) {
            return make_error(r.error);
        }
        for (rapidjson::SizeType k = 0; k < acts.typed->Size(); ++k) {
            RawValue id;
            if (!r.raw_value(Node{&(*acts.typed)[k], &(*acts.raw)[k]}, id, where + ".activities")) {
                return make_error(r.error);
            }
            // Only the text is kept, so 202.50 and "202.50" in the user's list mean the same id.
            user.activity_ids.push_back(id.text);
        }
        data.users_.push_back(std::move(user));
    }

    Node acts = root;
    if (!r.array(root, "activities", acts, "top level")) return make_error(r.error);
    for (rapidjson::SizeType i = 0; i < acts.typed->Size(); ++i) {
        const Node a{&(*acts.typed)[i], &(*acts.raw)[i]};
        const std::string where = "activities[" + std::to_string(i) + "]";
        Activity activity;
        Node points = root;
        if (!r.number(a, "activity_id", activity.activity_id, where) ||
            !r.text(a, "activity_title", activity.activity_title, where) ||
            !r.array(a, "points", points, where)) {
            return make_error(r.error);
        }
        for (rapidjson::SizeType k = 0; k < points.typed->Size(); ++k) {
            const Node p{&(*points.typed)[k], &(*points.raw)[k]};
            const std::string pwhere = where + ".points[" + std::to_string(k) + "]";
            Point point;
            if (!r.number(p, "point_id", point.point_id, pwhere) ||
                !r.text(p, "point_name", point.point_name, pwhere)) {
                return make_error(r.error);
            }
            activity.points.push_back(std::move(point));
        }
        data.activities_.push_back(std::move(activity));
    }
    return data;
}

const User* DemoData::user_by_tel(const std::string& tel) const {
    for (const auto& u : users_) {
        if (u.tel == tel) return &u;
    }
    return nullptr;
}

const User* DemoData::user_by_uid(const std::string& uid) const {
    for (const auto& u : users_) {
        if (u.uid.text == uid) return &u;
    }
    return nullptr;
}

// If the file holds both 202.50 and 202.75, sent "202" gives whichever is written first.
const Activity* DemoData::activity(const std::string& sent_id) const {
    for (const auto& a : activities_) {
        if (activity_id_matches(a.activity_id.text, sent_id)) return &a;
    }
    return nullptr;
}

bool DemoData::is_member(const User& user, const Activity& activity) const {
    for (const auto& id : user.activity_ids) {
        // Exact comparison, unlike activity(): a user's list must spell the id just as the
        // activity does, so 202.5 does not stand for 202.50.
        if (id == activity.activity_id.text) return true;
    }
    return false;
}

} // namespace quevra::standin
