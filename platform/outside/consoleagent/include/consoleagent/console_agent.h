// The console agent stand-in: finds the console plug-ins under the agent's registry key, loads each
// by its "Plugin Path", calls its six exports and answers its three callbacks from stores kept per
// software id: the properties last reported, and the policy and task values to hand out, which
// live in <root>/console/<id>.json.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace consoleagent {

inline constexpr char kPluginRoot[] = "SOFTWARE\\Kelvara Group\\Stanvard\\Application Plugins";

// One value of a section: type 0 text, 1 a 32-bit integer.
struct Value {
    std::string section;
    std::string name;
    int type = 0;
    std::string text;
    int32_t number = 0;
};

// What one export call gave and how long it took.
struct CallResult {
    bool called = false; // the plug-in is loaded and has the export
    int result = 0;
    double seconds = 0;
};

class Agent {
  public:
    // root: the directory whose console/ holds the stores; templates: the directory of the policy
    // templates (<id>.json), which give a plug-in without a store its policy and task values.
    explicit Agent(std::string root, std::string templates = {});
    ~Agent();
    Agent(const Agent&) = delete;
    Agent& operator=(const Agent&) = delete;

    // The software ids that have a key under the plug-in root, in the registry's order.
    static std::vector<std::string> PluginIds();
    // Writes a plug-in's key with its "Plugin Path".
    static bool Register(const std::string& id, const std::string& path);

    // Loads the plug-in of the id and binds its exports; false with a reason when it cannot.
    bool Load(const std::string& id, std::string* error);
    bool IsLoaded(const std::string& id) const;

    CallResult GetProperties(const std::string& id);
    CallResult EnforcePolicy(const std::string& id);
    CallResult EnforceTask(const std::string& id, const std::string& taskId);

    // The properties of the last GetProperties, in the order reported.
    std::vector<Value> Properties(const std::string& id) const;
    // Policy values, and values of one task, that the plug-in may fetch.
    void SetPolicy(const std::string& id, const Value& value);
    void SetTask(const std::string& id, const std::string& taskId, const Value& value);
    std::vector<Value> Policy(const std::string& id) const;
    std::vector<std::string> TaskIds(const std::string& id) const;

    // The stores of the id to and from <root>/console/<id>.json; Read takes the template when the
    // file is missing (or leaves them empty without one), and false with a reason when it is malformed.
    bool Save(const std::string& id, std::string* error) const;
    bool Read(const std::string& id, std::string* error);

    struct Plugin;

  private:
    std::string root_;
    std::string templates_;
    std::map<std::string, std::unique_ptr<Plugin>> plugins_;
};

// The stores of one plug-in as its file holds them.
struct Stores {
    std::vector<Value> properties;
    std::vector<Value> policy;
    std::map<std::string, std::vector<Value>> tasks;
};
// Reads a store file's text; false with a reason when it is malformed (the stores are then untouched).
bool ParseStores(const std::string& text, Stores* stores, std::string* error);

// Values grouped by section, sections in the order they first appear.
std::vector<std::pair<std::string, std::vector<Value>>> BySection(const std::vector<Value>& values);
// A value as the console shows it: a number in decimal, a text as it is.
std::string DisplayText(const Value& value);

} // namespace consoleagent
