/*
 * Implements a tagged value that is null, a boolean, an integer, a double, a text or an object of
 * named members, which together form the configuration tree. m_type tells which field counts, and
 * m_members is set while the type is object, so the member methods can dereference it after
 * checking the type. Arrays have no kind of their own: the index overloads turn a position into a
 * name and call the named versions. Apart from FindMember, a read of the wrong kind logs a message
 * and answers with a default.
 */
#include "cloud/config/av_config_value.h"

#include <cstdio>

#include "runtime/sdk/log_writer.h"

namespace korvane::av {
namespace {

// One type message per mismatched access, written only while the log writer exists.
void TypeMessage(const char* function, const char* message) {
    VyxLog(LOG_LEVEL_ERROR, LogWriter::kTag, __FILE__, __LINE__, function, "AV_ASSERT_MESSAGE %s", message);
}

constexpr char kNotObject[] = "type != AVConfigValueType_Object";

}  // namespace

const AVConfigValue AVConfigValue::null;
const AVConfigValue AVConfigValue::defaultBoolean(AVConfigValueType_Boolean);
const AVConfigValue AVConfigValue::defaultString(AVConfigValueType_String);
const AVConfigValue AVConfigValue::defaultInt32(AVConfigValueType_Int32);
const AVConfigValue AVConfigValue::defaultDouble(AVConfigValueType_Double);
const AVConfigValue AVConfigValue::defaultObject(AVConfigValueType_Object);

AVConfigValue::AVConfigValue(AVConfigValueType type) {
    switch (type) {
        case AVConfigValueType_Boolean:
        case AVConfigValueType_String:
        case AVConfigValueType_Int32:
        case AVConfigValueType_Double:
            m_type = type;
            break;
        case AVConfigValueType_Object:
            m_type = type;
            // An object gets its member table at once, even when empty, because operator[] and
            // FindMember dereference it on the strength of the type alone.
            m_members = std::make_unique<Members>();
            break;
        default:
            break;
    }
}

AVConfigValue::AVConfigValue(int value) : m_type(AVConfigValueType_Int32), m_int(value) {}
AVConfigValue::AVConfigValue(double value) : m_type(AVConfigValueType_Double), m_double(value) {}
AVConfigValue::AVConfigValue(bool value) : m_type(AVConfigValueType_Boolean), m_boolean(value) {}
AVConfigValue::AVConfigValue(const std::string& value) : m_type(AVConfigValueType_String), m_text(value) {}

AVConfigValue::AVConfigValue(const AVConfigValue& other) {
    *this = other;
}

// Makes a deep copy: the whole subtree is duplicated, so later changes to one value do not show in
// the other.
AVConfigValue& AVConfigValue::operator=(const AVConfigValue& other) {
    if (this == &other) return *this;
    // Copy first: other may live inside this value's own members.
    AVConfigValue copy;
    copy.m_type = other.m_type;
    switch (other.m_type) {
        case AVConfigValueType_Boolean:
            copy.m_boolean = other.m_boolean;
            break;
        case AVConfigValueType_Int32:
            copy.m_int = other.m_int;
            break;
        case AVConfigValueType_Double:
            copy.m_double = other.m_double;
            break;
        case AVConfigValueType_String:
            // Copying through c_str() ends the text at its first NUL character: "ab", NUL, "cd" is
            // copied as "ab". AsString cuts in the same way.
            copy.m_text = other.m_text.c_str();
            break;
        case AVConfigValueType_Object:
            copy.m_members = std::make_unique<Members>();
            if (other.m_members) {
                // Each member is copied by the copy constructor, which comes back to this operator
                // for nested objects.
                for (const auto& [name, member] : *other.m_members) copy.m_members->emplace(name, member);
            }
            break;
        default:
            break;
    }
    // Clearing frees the old members, and other with them in a case like v = v["a"], so from here
    // on the local copy is the source.
    Clear();
    m_type = copy.m_type;
    m_boolean = copy.m_boolean;
    m_int = copy.m_int;
    m_double = copy.m_double;
    m_text = std::move(copy.m_text);
    m_members = std::move(copy.m_members);
    return *this;
}

AVConfigValue::~AVConfigValue() = default;

void AVConfigValue::Clear() {
    m_type = AVConfigValueType_Null;
    m_boolean = false;
    m_int = 0;
    m_double = 0.0;
    m_text.clear();
    m_members.reset();
}

bool AVConfigValue::AsBoolean() const {
    if (m_type != AVConfigValueType_Boolean) TypeMessage("AsBoolean", "type != AVConfigValueType_Boolean");
    // No other kind counts as true; the integer 1 gives false.
    return m_type == AVConfigValueType_Boolean && m_boolean;
}

int AVConfigValue::AsInt32() const {
    if (m_type == AVConfigValueType_Int32) return m_int;
    TypeMessage("AsInt32", "type != AVConfigValueType_Int32");
    // A boolean still gives 1 or 0 after the message, whereas a double or a text gives 0 and is
    // not converted.
    if (m_type == AVConfigValueType_Boolean) return m_boolean ? 1 : 0;
    return 0;
}

double AVConfigValue::AsDouble() const {
    if (m_type == AVConfigValueType_Double) return m_double;
    TypeMessage("AsDouble", "type != AVConfigValueType_Double");
    // Integers are not widened. JSON 2.0 is stored as the integer 2, so a caller expecting a
    // double should check the kind first.
    return 0.0;
}

std::string AVConfigValue::AsString() const {
    if (m_type == AVConfigValueType_String) return std::string(m_text.c_str());
    TypeMessage("AsString", "type != AVConfigValueType_String");
    return std::string();
}

std::string AVConfigValue::IndexName(unsigned index) {
    char name[256];
    // Three digits are a minimum width: 7 gives index007 and 1000 gives index1000. Above 999 the
    // sorted names no longer follow the numeric order, as index1000 comes before index999.
    std::snprintf(name, sizeof name, "index%03d", static_cast<int>(index));
    return name;
}

// Creates what it does not find: a missing name is added as a null member, so even a plain read
// through this operator can change the object. The reference points into this value's own members
// and must not be used after the value is cleared or reassigned.
AVConfigValue& AVConfigValue::operator[](const std::string& name) {
    if (m_type != AVConfigValueType_Object) {
        // A null value becomes an object silently, which the converters rely on when they fill an
        // empty result. Any other kind is reported, and its old content is lost.
        if (m_type != AVConfigValueType_Null) TypeMessage("operator[]", "operator[] type error");
        *this = AVConfigValue(AVConfigValueType_Object);
    }
    return (*m_members)[name];
}

AVConfigValue& AVConfigValue::operator[](unsigned index) {
    return (*this)[IndexName(index)];
}

// Takes the name of the public method so that the logged message points at the call that was
// misused.
const AVConfigValue::Members* AVConfigValue::ObjectMembers(const char* function) const {
    if (m_type != AVConfigValueType_Object) {
        TypeMessage(function, kNotObject);
        return nullptr;
    }
    return m_members.get();
}

AVConfigValue AVConfigValue::GetMember(const std::string& name) const {
    const Members* members = ObjectMembers("GetMember");
    if (!members) return null;
    auto it = members->find(name);
    // Returns a copy, and null for a missing name, so lookups can be chained without checks; going
    // on from a null result logs a message at each further level.
    return it == members->end() ? null : it->second;
}

AVConfigValue AVConfigValue::GetMember(unsigned index) const {
    return GetMember(IndexName(index));
}

void AVConfigValue::SetMember(const std::string& name, const AVConfigValue& value) {
    if (m_type != AVConfigValueType_Object) {
        // Unlike operator[], this reports a null value as well.
        TypeMessage("SetMember", kNotObject);
        // A null value becomes an object; other kinds are replaced by one as well.
        *this = AVConfigValue(AVConfigValueType_Object);
    }
    (*m_members)[name] = value;
}

void AVConfigValue::SetMember(unsigned index, const AVConfigValue& value) {
    SetMember(IndexName(index), value);
}

bool AVConfigValue::IsMember(const std::string& name) const {
    const Members* members = ObjectMembers("IsMember");
    // A member holding null still counts as present.
    return members && members->count(name) != 0;
}

bool AVConfigValue::IsMember(unsigned index) const {
    return IsMember(IndexName(index));
}

void AVConfigValue::RemoveMember(const std::string& name) {
    if (m_type != AVConfigValueType_Object) {
        TypeMessage("RemoveMember", kNotObject);
        // A value that is not an object stays as it is here, whereas SetMember would replace it.
        return;
    }
    m_members->erase(name);
}

void AVConfigValue::RemoveMember(unsigned index) {
    RemoveMember(IndexName(index));
}

// Looks up without copying the subtree and without logging, so it suits tree walks. The pointer is
// valid until the member is removed or this value is cleared or reassigned.
const AVConfigValue* AVConfigValue::FindMember(const std::string& name) const {
    if (m_type != AVConfigValueType_Object) return nullptr;
    auto it = m_members->find(name);
    return it == m_members->end() ? nullptr : &it->second;
}

// The names are copied out, so the object may be changed while a caller goes through the list. A
// value that is not an object gives an empty list.
std::vector<std::string> AVConfigValue::GetMembers() const {
    std::vector<std::string> names;
    const Members* members = ObjectMembers("GetMembers");
    if (!members) return names;
    names.reserve(members->size());
    for (const auto& entry : *members) names.push_back(entry.first);
    return names;
}

}  // namespace korvane::av
