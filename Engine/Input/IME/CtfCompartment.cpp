// Compartments of the thread manager watched through one event sink, and their values.
#include "Core/Basics/Assert.h"
#include "Engine/Input/IME/ImePriv.h"

CCtfCompartmentSink::CCtfCompartmentSink(Callback callback, void* data)
    : m_callback(callback), m_data(data) {}

CCtfCompartmentSink::~CCtfCompartmentSink() {
    ASSERT_TEXT(m_entries.Count() == 0, "m_entries.Count() == 0");
}

HRESULT CCtfCompartmentSink::QueryInterface(const GUID& iid, void** out) {
    if (!out)
        return E_INVALIDARG;
    *out = nullptr;
    if (iid != IUnknown::IID && iid != ITfCompartmentEventSink::IID)
        return E_NOINTERFACE;
    *out = static_cast<ITfCompartmentEventSink*>(this);
    AddRef();
    return S_OK;
}

u32 CCtfCompartmentSink::AddRef() {
    return ++m_refs;
}

u32 CCtfCompartmentSink::Release() {
    const u32 refs = --m_refs;
    if (!refs)
        delete this;
    return refs;
}

HRESULT CCtfCompartmentSink::OnChange(const GUID& guid) {
    if (m_callback)
        m_callback(guid, m_data);
    return S_OK;
}

void CCtfCompartmentSink::Unadvise(Entry& entry) {
    if (!entry.compartment)
        return;
    if (entry.cookie != TF_INVALID_COOKIE) {
        if (ITfSource* source = TxtQuery<ITfSource>(entry.compartment)) {
            source->UnadviseSink(entry.cookie);
            source->Release();
        }
    }
    TxtRelease(entry.compartment);
    entry.cookie = TF_INVALID_COOKIE;
}

bool CCtfCompartmentSink::Watch(ITfThreadMgr* threadMgr, const GUID& guid) {
    u32 index = m_entries.Count();
    for (u32 i = 0; i < m_entries.Count(); ++i) {
        if (m_entries[i].guid == guid) {
            index = i;
            break;
        }
    }
    if (index == m_entries.Count())
        m_entries.Add(Entry{guid, nullptr, TF_INVALID_COOKIE});
    else
        Unadvise(m_entries[index]);
    Entry& entry = m_entries[index];
    ITfCompartmentMgr* manager = TxtQuery<ITfCompartmentMgr>(threadMgr);
    bool ok = manager && Succeeded(manager->GetCompartment(guid, &entry.compartment)) &&
              entry.compartment;
    TxtRelease(manager);
    if (ok) {
        ITfSource* source = TxtQuery<ITfSource>(entry.compartment);
        ok = source && Succeeded(source->AdviseSink(ITfCompartmentEventSink::IID,
                                                     static_cast<ITfCompartmentEventSink*>(this),
                                                     &entry.cookie));
        TxtRelease(source);
    }
    if (!ok) {
        entry.cookie = TF_INVALID_COOKIE;
        TxtRelease(entry.compartment);
        m_entries.DeleteOrdered(index);
    }
    return ok;
}

void CCtfCompartmentSink::UnwatchAll() {
    for (u32 i = 0; i < m_entries.Count(); ++i)
        Unadvise(m_entries[i]);
    m_entries.Clear();
}

i32 CtfReadCompartment(ITfThreadMgr* threadMgr, const GUID& guid) {
    ITfCompartmentMgr* manager = TxtQuery<ITfCompartmentMgr>(threadMgr);
    ITfCompartment* compartment = nullptr;
    VARIANT value{};
    if (manager && Succeeded(manager->GetCompartment(guid, &compartment)) && compartment)
        compartment->GetValue(&value);
    TxtRelease(compartment);
    TxtRelease(manager);
    // The value comes from a text service: a kind we cannot read is no state at all.
    return value.vt == VT_I4 ? value.lVal : 0;
}
