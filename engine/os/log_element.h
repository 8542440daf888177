#pragma once

#include <cstdint>

namespace TE {

// A structured trace line: a head with the line, object and tag, then named values, logged once
// at level 2 by print() or by the destructor.
class LogElement {
public:
    enum eType { kMethod = 0, kFunction = 1 };

    LogElement(eType kind, int line, void* object, const char* tag);
    ~LogElement();
    LogElement(const LogElement&) = delete;
    LogElement& operator=(const LogElement&) = delete;

    // Append a named value (its address, its name, then the value when the pointer is set);
    // -1 when the line is already full, else 0.
    int add(bool* value, const char* name);
    int add(char** value, const char* name);
    int add(int* value, const char* name);
    int add(short* value, const char* name);
    int add(unsigned long* value, const char* name);
    // Logs the line once (a function trace adds the milliseconds since construction).
    void print();

    const char* text() const { return m_szBuf; }

private:
    int AddName(const void* value, const char* name);
    void Append(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    int Length() const;

    char m_szBuf[512] = {};
    int m_nKind;
    bool m_bPrinted = false;
    uint64_t m_llStartMs;
};

}  // namespace TE
