// The module state and the input-method manager's library.
#include "Engine/Input/IME/ImePriv.h"

ImeState s_ime;

namespace {

// Windows 95 and older consumer systems only have the narrow composition and candidate forms.
bool UsesNarrowForms(u32 version) {
    if (!(version & 0x80000000))
        return false;
    const u32 major = version & 0xFF;
    const u32 minor = (version >> 8) & 0xFF;
    return major < 5 && !(major == 4 && minor != 0);
}

}  // namespace

void ImeLoadImm() {
    if (s_ime.imm)
        return;
    ITxtProvider* provider = TxtGetProvider();
    s_ime.imm = provider->LoadImm();
    if (!s_ime.imm)
        return;
    s_ime.narrowForms = UsesNarrowForms(provider->GetVersion());
    if (s_ime.tsfAvailable)
        return;
    if (auto disable = IMM_FN(ImmDisableTextFrameService))
        disable(0xFFFFFFFF);
    auto hide = IMM_FN(CtfImmHideToolbarWnd);
    auto restore = IMM_FN(CtfImmRestoreToolbarWnd);
    if (!hide || !restore)
        return;
    const u32 flags = hide();
    if (flags & 1) {
        s_ime.keepToolbarHidden = true;
        s_ime.toolbarFlags = flags;
    } else {
        restore(flags);
    }
}

void ImeFreeImm() {
    if (!s_ime.imm)
        return;
    if (s_ime.keepToolbarHidden) {
        if (auto restore = IMM_FN(CtfImmRestoreToolbarWnd))
            restore(s_ime.toolbarFlags);
    }
    s_ime.keepToolbarHidden = false;
    s_ime.toolbarFlags = 0;
    TxtGetProvider()->FreeImm(s_ime.imm);
    s_ime.imm = nullptr;
    s_ime.narrowForms = false;
}
