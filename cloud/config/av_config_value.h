#pragma once
// The SDK's variant tree for configuration documents: null, boolean, text, 32-bit integer, double or
// an object of named members kept in ascending byte order of their names. There is no array kind: an
// array position is the member named "index%03d" of the position. Values are plain value types with
// deep copies and no locking; a mismatched typed access logs one error line and carries on.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace korvane::av {

enum AVConfigValueType : int32_t {
    AVConfigValueType_Null = 0,
    AVConfigValueType_Boolean = 1,
    AVConfigValueType_String = 2,
    AVConfigValueType_Int32 = 3,
    AVConfigValueType_Double = 4,
    AVConfigValueType_Object = 5,
};

class AVConfigValue {
public:
    using Members = std::map<std::string, AVConfigValue>;

    // Shared constants: the result of reading an absent member, and the empty value of each kind.
    static const AVConfigValue null;
    static const AVConfigValue defaultBoolean;
    static const AVConfigValue defaultString;
    static const AVConfigValue defaultInt32;
    static const AVConfigValue defaultDouble;
    static const AVConfigValue defaultObject;

    // A null value.
    AVConfigValue() = default;
    // The empty value of type (false, "", 0, 0.0 or an empty object); any other number gives null.
    explicit AVConfigValue(AVConfigValueType type);
    explicit AVConfigValue(int value);
    explicit AVConfigValue(double value);
    explicit AVConfigValue(bool value);
    // A text holding every byte of value (readings and copies stop at the first NUL).
    explicit AVConfigValue(const std::string& value);
    AVConfigValue(const AVConfigValue& other);
    AVConfigValue& operator=(const AVConfigValue& other);
    virtual ~AVConfigValue();

    AVConfigValueType GetType() const { return m_type; }
    bool IsNull() const { return m_type == AVConfigValueType_Null; }
    bool IsBoolean() const { return m_type == AVConfigValueType_Boolean; }
    bool IsString() const { return m_type == AVConfigValueType_String; }
    bool IsInt32() const { return m_type == AVConfigValueType_Int32; }
    bool IsDouble() const { return m_type == AVConfigValueType_Double; }
    bool IsObject() const { return m_type == AVConfigValueType_Object; }

    // Releases the payload; the value becomes null.
    void Clear();

    // The payload; a value of another type logs its type message first (null reads false, 0, 0.0;
    // AsInt32 of a boolean reads 0 or 1; other mismatches read the same neutral values).
    bool AsBoolean() const;
    int AsInt32() const;
    double AsDouble() const;
    // The text up to its first NUL; empty for another type (after the type message).
    std::string AsString() const;

    // The member name, inserted as null when absent; a null value first becomes an empty object.
    // Any other kind logs "operator[] type error" and becomes an empty object.
    AVConfigValue& operator[](const std::string& name);
    // The same with the position's "index%03d" name.
    AVConfigValue& operator[](unsigned index);

    // A copy of the member, or null when absent; never inserts.
    AVConfigValue GetMember(const std::string& name) const;
    AVConfigValue GetMember(unsigned index) const;
    // The member (inserted when absent) becomes a deep copy of value; a null value becomes an object.
    void SetMember(const std::string& name, const AVConfigValue& value);
    void SetMember(unsigned index, const AVConfigValue& value);
    // Whether the member exists (also when it is null).
    bool IsMember(const std::string& name) const;
    bool IsMember(unsigned index) const;
    // Erases the member when present.
    void RemoveMember(const std::string& name);
    void RemoveMember(unsigned index);
    // The member names in ascending byte order (empty for a value that is not an object).
    std::vector<std::string> GetMembers() const;
    // The member itself without copying it, or null when absent or not an object (no message).
    const AVConfigValue* FindMember(const std::string& name) const;

    // Checks one role object of the cloud role configuration key by key, writing the fixed
    // jitter-buffer bounds and clearing the maximum video format on the way; false at the first
    // failing key (one log line) or when "audio", "video" or "net" is not an object (no line).
    static bool CheckRoleConfigValue(AVConfigValue& role);

    // The member name of an array position: "index%03d".
    static std::string IndexName(unsigned index);

private:
    // The object's member map (created on demand); logs message when the value is not an object.
    const Members* ObjectMembers(const char* function) const;

    AVConfigValueType m_type = AVConfigValueType_Null;
    bool m_boolean = false;
    int m_int = 0;
    double m_double = 0.0;
    std::string m_text;
    std::unique_ptr<Members> m_members;
};

}  // namespace korvane::av
