// The text store under random sequences of the game's and a text service's calls, with random
// positions and lengths, checked against a model of the text and the selection.
#include "Engine/Input/IME/CtfTextStore.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

struct Input {
    const uint8_t* data;
    size_t size;
    u32 Byte() {
        if (!size)
            return 0;
        --size;
        return *data++;
    }
    i32 Position() { return i32(Byte()) - 8; }  // some before the text, most inside or past it
};

class CFuzzSink final : public ITextStoreACPSink {
public:
    CCtfTextStore* store = nullptr;
    Input* in = nullptr;
    std::u16string* model = nullptr;
    u32 depth = 0;

    HRESULT QueryInterface(const GUID& iid, void** out) override {
        return TxtQueryOne<ITextStoreACPSink>(this, iid, out);
    }
    u32 AddRef() override { return 1; }
    u32 Release() override { return 1; }
    HRESULT OnTextChange(u32, const TS_TEXTCHANGE*) override { return S_OK; }
    HRESULT OnSelectionChange() override { return S_OK; }
    HRESULT OnLayoutChange(u32, u32) override { return S_OK; }
    HRESULT OnStatusChange(u32) override { return S_OK; }
    HRESULT OnLockGranted(u32 flags) override {
        ++depth;
        for (u32 n = in->Byte() % 6; n-- && in->size;)
            Step(flags);
        --depth;
        return S_OK;
    }

    void Check() {
        if (store->TextLength() != model->size() ||
            std::u16string(reinterpret_cast<const char16_t*>(store->Text()), model->size()) !=
                *model ||
            store->SelectionStart() > store->SelectionEnd() ||
            store->SelectionEnd() > store->TextLength())
            abort();
    }

    void Step(u32 flags) {
        wchar buffer[64];
        switch (in->Byte() % 7) {
        case 0: {
            TS_SELECTION_ACP s{in->Position(), in->Position(), {in->Byte() % 3, (in->Byte() & 1) != 0}};
            store->SetSelection(1, &s);
            break;
        }
        case 1: {
            const u32 count = in->Byte() % 40;
            std::u16string text(count, char16_t(u'a' + count % 26));
            const u32 start = store->SelectionStart(), end = store->SelectionEnd();
            i32 a = 0, b = 0;
            TS_TEXTCHANGE change{};
            const u32 f = in->Byte() % 4;
            const HRESULT hr = store->InsertTextAtSelection(
                f, reinterpret_cast<const wchar*>(text.c_str()), count, &a, &b, &change);
            if (hr == S_OK && !(f & TS_IAS_QUERYONLY))
                model->replace(start, end - start, text);
            break;
        }
        case 2: {
            i32 next = 0;
            u32 got = 0;
            const i32 start = in->Position();
            const u32 size = in->Byte() % 64;
            if (store->GetText(start, in->Position(), buffer, size, &got, nullptr, 0, nullptr,
                               &next) == S_OK) {
                if (got > size || u32(start) + got > model->size())
                    abort();
                for (u32 i = 0; i < got; ++i) {
                    if (buffer[i] != (*model)[size_t(start) + i])
                        abort();
                }
            }
            break;
        }
        case 3: {
            IDataObject* object = nullptr;
            if (store->GetFormattedText(in->Position(), in->Position(), &object) == S_OK && object)
                object->Release();
            break;
        }
        case 4: {
            const u32 count = in->Byte() % 20;
            std::u16string text(count, u'z');
            const i32 s = in->Position(), e = in->Position();
            if (store->SetText(0, s, e, reinterpret_cast<const wchar*>(text.c_str()), count,
                               nullptr) == S_OK) {
                const u32 len = u32(model->size());
                u32 a = s < 0 ? 0 : u32(s) > len ? len : u32(s);
                const u32 b = e < 0 ? 0 : u32(e) > len ? len : u32(e);
                if (a > b)
                    a = b;
                model->replace(a, b - a, text);
            }
            break;
        }
        case 5: {
            if (depth < 3) {
                HRESULT session = S_OK;
                store->RequestLock(in->Byte() % 8, &session);
            }
            break;
        }
        default: {
            const GUID ids[2] = {GUID_PROP_MODEBIAS, TSATTRID_Text_VerticalWriting};
            store->RequestAttrsAtPosition(in->Position(), 2, ids, in->Byte());
            TS_ATTRVAL values[3];
            u32 fetched = 0;
            store->RetrieveRequestedAttrs(in->Byte() % 4, values, &fetched);
            break;
        }
        }
        (void)flags;
        Check();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in{data, size};
    std::u16string model;
    auto* store = new CCtfTextStore(nullptr, nullptr);
    CFuzzSink sink;
    sink.store = store;
    sink.in = &in;
    sink.model = &model;
    store->AdviseSink(ITextStoreACPSink::IID, &sink, 0x1F);
    while (in.size) {
        switch (in.Byte() % 3) {
        case 0: {
            const u32 count = in.Byte() % 50;
            model.assign(count, u'm');
            store->SetText(reinterpret_cast<const wchar*>(model.c_str()), count + 1);
            break;
        }
        case 1:
            store->SetSelection(in.Byte(), in.Byte(), in.Byte());
            break;
        default: {
            HRESULT session = S_OK;
            store->RequestLock(in.Byte() % 8, &session);
            break;
        }
        }
        sink.Check();
    }
    store->UnadviseSink(&sink);
    store->Release();
    return 0;
}
