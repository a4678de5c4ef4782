#pragma once
// The users, activities and points the stand-in serves, read from a JSON data
// file. Numbers keep the digits they were written with (202.50 stays 202.50)
// because the client must show exactly what the backend sent.

#include "base/expected.h"

#include <filesystem>
#include <string>
#include <vector>

namespace quevra::standin {

// A number or text from the data file, as written.
struct RawValue {
    std::string text;       // digits of a number, or the text itself
    bool is_number = false; // written without quotes
};

struct Point {
    RawValue point_id;
    std::string point_name;
};

struct Activity {
    RawValue activity_id;
    std::string activity_title;
    std::vector<Point> points;
};

struct User {
    std::string tel;
    RawValue uid;
    std::string name;
    std::vector<std::string> activity_ids; // raw number texts
};

// The client sends an activity id as an integer, so "202" names the activity
// written as 202.50; the exact text matches as well.
bool activity_id_matches(const std::string& written, const std::string& sent);

class DemoData {
  public:
    static Expected<DemoData> load(const std::filesystem::path& file);
    static Expected<DemoData> parse(const std::string& json, const std::string& origin);

    const User* user_by_tel(const std::string& tel) const;
    const User* user_by_uid(const std::string& uid) const;
    const Activity* activity(const std::string& sent_id) const;
    bool is_member(const User& user, const Activity& activity) const;

    const std::vector<User>& users() const { return users_; }
    const std::vector<Activity>& activities() const { return activities_; }

  private:
    std::vector<User> users_;
    std::vector<Activity> activities_;
};

} // namespace quevra::standin
