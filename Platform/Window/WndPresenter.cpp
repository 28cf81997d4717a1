// The presenters' creator table, the null presenter, and the choice of the one in use.
#include "Core/Platform/Log.h"
#include "Platform/Window/WndPriv.h"

#include <atomic>
#include <cstdlib>
#include <mutex>

namespace {

// Shows nothing and produces no input; the process's own clipboard serves.
class CNullPresenter final : public IWndPresenter {
public:
    bool IsLive() override { return false; }
    void OnCreate(WndHandle, const wchar*, i32, i32, u32, u32, bool) override {}
    void OnDestroy(WndHandle) override {}
    void OnGeometry(WndHandle, i32, i32, u32, u32) override {}
    void OnTitle(WndHandle, const wchar*) override {}
    void Present(WndHandle, const WndBitmap&) override {}
    void Poll(u32) override {}
    bool ClipboardSet(const wchar*, u32) override { return false; }
    bool ClipboardGet(TArray<wchar>*) override { return false; }
};

struct PresenterCreator {
    const char* name;
    IWndPresenter* (*create)();
};
const PresenterCreator s_creators[] = {
    {"null", WndCreateNullPresenter},
    {"x11", WndCreateX11Presenter},
};
static_assert(sizeof(s_creators) / sizeof(s_creators[0]) == WND_PRESENTERS);

CNullPresenter s_null;
std::mutex s_lock;
std::atomic<IWndPresenter*> s_presenter{&s_null};
EWndPresenter s_kind = WND_PRESENTER_NULL;

}  // namespace

IWndPresenter* WndCreateNullPresenter() {
    return &s_null;
}

IWndPresenter* WndPresenterGet() {
    return s_presenter.load();
}

const char* WndPresenterName(EWndPresenter kind) {
    return kind < WND_PRESENTERS ? s_creators[kind].name : "";
}

EWndPresenter WndPresenterStart(EWndPresenter kind) {
    std::lock_guard<std::mutex> lock(s_lock);
    if (kind >= WND_PRESENTERS) {
        const char* display = std::getenv("DISPLAY");
        kind = display && *display ? WND_PRESENTER_X11 : WND_PRESENTER_NULL;
    }
    if (kind == s_kind)
        return s_kind;
    IWndPresenter* presenter = s_creators[kind].create();
    if (!presenter) {
        static bool logged = false;
        if (!logged)
            LogWrite(LOG_ERROR, "Window: the %s presenter cannot start; windows stay headless",
                     s_creators[kind].name);
        logged = true;
        kind = WND_PRESENTER_NULL;
        presenter = &s_null;
    }
    IWndPresenter* old = s_presenter.exchange(presenter);
    if (old != &s_null)
        delete old;
    s_kind = kind;
    return kind;
}

EWndPresenter WndPresenterGetKind() {
    std::lock_guard<std::mutex> lock(s_lock);
    return s_kind;
}

void WndPresenterStop() {
    std::lock_guard<std::mutex> lock(s_lock);
    IWndPresenter* old = s_presenter.exchange(&s_null);
    if (old != &s_null)
        delete old;
    s_kind = WND_PRESENTER_NULL;
}
