/*
 * Holds what the nodes of one graph share and routes calls to them. Nodes join through
 * RegisterParser, after which SetProperty finds them by name and id. Events take two separate
 * ways: parser events go to the listeners installed for their id, engine events to the single
 * sink. Named methods are looked up once for an index and then called by it. The registry and the
 * method table have a lock each.
 */
#include "engine/graph/par_ctx.h"

#include <algorithm>
#include <cstring>

#include "engine/graph/parser_base.h"
#include "engine/os/zoft_log.h"

namespace TE {

CParCtx::~CParCtx() {
    CSysAutoLock guard(&m_oRegistryLock);
    // Clears the nodes' pointers to this context, so that a node destroyed later does not try to
    // unregister from it.
    for (const Registered& r : m_registry) r.pNode->DetachCtx(this);
    m_registry.clear();
}

void CParCtx::RegisterParser(CParserBase* node, const char* name) {
    CSysAutoLock guard(&m_oRegistryLock);
    for (const Registered& r : m_registry) {
        if (r.pNode == node) return;
    }
    Registered rec{};
    if (name != nullptr) {
        std::strncpy(rec.szName, name, sizeof(rec.szName) - 1);
        rec.szName[sizeof(rec.szName) - 1] = '\0';
    }
    // Ids are not reused: if nodes 0 and 1 join and 1 leaves, the next one gets 2.
    rec.nId = m_nNextId++;
    rec.pNode = node;
    m_registry.push_back(rec);
}

void CParCtx::UnregisterParser(CParserBase* node) {
    CSysAutoLock guard(&m_oRegistryLock);
    std::erase_if(m_registry, [node](const Registered& r) { return r.pNode == node; });
}

int CParCtx::FindParserId(CParserBase* node) {
    CSysAutoLock guard(&m_oRegistryLock);
    for (const Registered& r : m_registry) {
        if (r.pNode == node) return r.nId;
    }
    return -1;
}

int CParCtx::SetProperty(CPropertyParam* record) {
    CSysAutoLock guard(&m_oRegistryLock);
    for (const Registered& r : m_registry) {
        if (std::strncmp(r.szName, record->szNodeName, sizeof(r.szName)) != 0) continue;
        // With two nodes "mix" under ids 1 and 4, a record with -1 reaches both and one with 4
        // only the second.
        if (record->nNodeId != -1 && record->nNodeId != r.nId) continue;
        if (r.pNode != nullptr) r.pNode->HandleProperty(record);
    }
    return 0;
}

int CParCtx::GetParserCount() {
    CSysAutoLock guard(&m_oRegistryLock);
    return static_cast<int>(m_registry.size());
}

void CParCtx::InstallParserEventListener(unsigned id, CParserEventNotify* listener) {
    if (listener == nullptr) return;
    m_listeners.push_back({id, listener});
}

void CParCtx::ClearParserEventListeners() {
    m_listeners.clear();
}

void CParCtx::NotifyParserEvent(unsigned id, SysGenericType_t a, SysGenericType_t b) {
    for (const Listener& l : m_listeners) {
        if (l.nId == id) l.pListener->NotifyParserEvent(id, a, b);
    }
}

void CParCtx::HandleEngineEvent(unsigned id, unsigned a, unsigned b) {
    if (m_pEventSink != nullptr) m_pEventSink->HandleEngineEvent(id, a, b);
}

void CParCtx::add_methods(void* obj, const char* name, MethodFn fn) {
    CSysAutoLock guard(&m_oMethodLock);
    unsigned id = 0;
    if (_unsafe_get_methods_id(name, id) == 0) {
        ZoftLogPrintf(2, __FILE__, __LINE__, "[ERROR] %s :%p name:%s has exist!!!", "add_methods", obj,
                      name ? name : "");
        return;
    }
    // Keeps the name pointer without copying the text, so the string must stay valid as long as
    // the table. Entries are only appended, which keeps an index valid once handed out. A null
    // name never counts as a duplicate.
    m_methods.push_back({name, fn, obj});
}

int CParCtx::_unsafe_get_methods_id(const char* name, unsigned& id) {
    if (name == nullptr) return -1;
    for (size_t i = 0; i < m_methods.size(); ++i) {
        if (m_methods[i].pName != nullptr && std::strcmp(m_methods[i].pName, name) == 0) {
            id = static_cast<unsigned>(i);
            return 0;
        }
    }
    return -1;
}

int CParCtx::call_method_id(unsigned id, void* arg, int len) {
    // Held during the call too; being recursive, it lets the method use the table itself.
    CSysAutoLock guard(&m_oMethodLock);
    if (id >= m_methods.size()) return -1;
    const Method& m = m_methods[id];
    return m.fn(m.pObj, arg, len);
}

}  // namespace TE
