/*
 * Builds one trace line in a fixed buffer: the constructor writes the head, add calls append names
 * and values, and print sends the text to the log. Text is written through Append, which finds the
 * current end of the string and cuts what does not fit. The destructor prints only if print has
 * not run yet.
 */
#include "engine/os/log_element.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "engine/os/tick_count.h"
#include "engine/os/zoft_log.h"

namespace TE {

namespace {
// The 512-byte buffer less its terminating zero.
constexpr int kMaxChars = 511;
}

LogElement::LogElement(eType kind, int line, void* object, const char* tag)
    : m_nKind(kind), m_llStartMs(xc_time_of_day_ms()) {
    const char* t = tag ? tag : "null";
    switch (kind) {
        case kMethod:
            Append("%d PM %p|M|%s", line, object, t);
            break;
        case kFunction:
            Append("%d PF %p|F|%s", line, object, t);
            break;
        default:
            Append("%d unknow %p|?|%s", line, object, t);
            break;
    }
}

LogElement::~LogElement() {
    if (!m_bPrinted) print();
}

int LogElement::Length() const {
    return static_cast<int>(std::strlen(m_szBuf));
}

void LogElement::Append(const char* fmt, ...) {
    int len = Length();
    if (len >= kMaxChars) return;
    va_list args;
    va_start(args, fmt);
    // At length 500 this passes 12 bytes, so 11 characters fit and the terminator stays inside the
    // buffer.
    std::vsnprintf(m_szBuf + len, sizeof(m_szBuf) - static_cast<size_t>(len), fmt, args);
    va_end(args);
}

int LogElement::AddName(const void* value, const char* name) {
    // Only a line that was full beforehand gives -1; a name or value cut midway still counts as
    // added.
    if (Length() >= kMaxChars) return -1;
    const char* n = name ? name : "null";
    // Function traces carry the name without the address.
    if (m_nKind == kFunction) {
        Append(" %s", n);
    } else {
        Append(" %p|V|%s", value, n);
    }
    return 0;
}

int LogElement::add(bool* value, const char* name) {
    if (AddName(value, name) != 0) return -1;
    if (value) Append("|%s", *value ? "true" : "false");
    return 0;
}

int LogElement::add(char** value, const char* name) {
    if (AddName(value, name) != 0) return -1;
    if (value) Append("|'%s'", *value ? *value : "null");
    return 0;
}

int LogElement::add(int* value, const char* name) {
    if (AddName(value, name) != 0) return -1;
    if (value) Append("|%d", *value);
    return 0;
}

int LogElement::add(short* value, const char* name) {
    if (AddName(value, name) != 0) return -1;
    if (value) Append("|%d", *value);
    return 0;
}

int LogElement::add(unsigned long* value, const char* name) {
    if (AddName(value, name) != 0) return -1;
    if (value) Append("|%lu", *value);
    return 0;
}

void LogElement::print() {
    if (m_bPrinted) return;
    m_bPrinted = true;
    if (m_nKind == kFunction) Append(" %dms", static_cast<int>(xc_time_of_day_ms() - m_llStartMs));
    // The text goes in as an argument because names and values may contain percent signs.
    ZoftLogPrintf(2, __FILE__, __LINE__, "%s", m_szBuf);
}

}  // namespace TE
