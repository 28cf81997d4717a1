// The dialog: its controls, painting, focus, pressing and firing, hover focus; and the modal
// message boxes.
#include "Core/Basics/Assert.h"
#include "Core/Basics/Str.h"
#include "Engine/Dialog/Dialog.h"
#include "Engine/Event/Event.h"
#include "Services/Url/Url.h"

#include <string>

namespace {

std::u16string Wide(const char* text) {
    if (!text)
        return {};
    const u32 bytes = StrLen(text);
    std::u16string out(bytes + 1, u'\0');
    const u32 chars = StrUtf8ToWide(out.data(), text, u32(out.size()));
    out.resize(chars);
    return out;
}

}  // namespace

CDialogDialog::CDialogDialog(const wchar* title, DialogSize size, bool systemMenu, WndHandle parent)
    : CWindow(title, size.width, size.height, systemMenu, false, parent) {
    static const i32 heights[3] = {-15, -18, -22};
    for (u32 s = 0; s < 3; ++s) {
        m_renderer.m_fonts[s * 3 + 0] = WindowAddFont(this, heights[s], false, false);
        m_renderer.m_fonts[s * 3 + 1] = WindowAddFont(this, heights[s], true, false);
        m_renderer.m_fonts[s * 3 + 2] = WindowAddFont(this, heights[s], false, true);
    }
    m_renderer.m_window = this;
}

CDialogDialog::~CDialogDialog() {
    for (u32 i = m_controls.Count(); i > 0; --i)
        delete m_controls[i - 1];
    m_controls.Clear();
    WindowDestroy(this);
}

void CDialogDialog::Update() {
    if (!m_dirty)
        return;
    m_dirty = 0;
    WindowRedraw(this);
}

void CDialogDialog::Paint(u8* pixels, u32 stride) {
    m_renderer.m_bits = pixels;
    m_renderer.m_stride = stride;
    m_renderer.m_width = WindowGetWidth(this);
    m_renderer.m_height = WindowGetHeight(this);
    for (CDialogControl* control : m_controls)
        control->Draw(m_renderer);
    m_renderer.m_bits = nullptr;
}

CDialogControl* CDialogDialog::AddControl(CDialogControl* control) {
    m_controls.Add(control);
    m_dirty = 1;
    return control;
}

CDialogControl* CDialogDialog::FindControl(u32 id) {
    for (CDialogControl* control : m_controls) {
        if (control->m_id == id)
            return control;
    }
    return nullptr;
}

void CDialogDialog::SetControlText(u32 id, const char* text, u32 bytes) {
    CDialogControl* control = FindControl(id);
    ASSERT(control);
    if (!control)
        return;
    control->m_data.SetCount(0);
    if (text && bytes) {
        control->m_data.Add(reinterpret_cast<const u8*>(text), bytes);
        // The text is read up to its terminator: keep one whatever the caller's count.
        if (control->m_data.Top() != 0)
            control->m_data.Add(u8(0));
    }
    m_dirty = 1;
}

void CDialogDialog::SetControlText(u32 id, const char* text) {
    SetControlText(id, text, text ? StrLen(text) + 1 : 0);
}

void CDialogDialog::SetControlBits(CDialogControl* control, u32 value, u32 mask) {
    control->m_bits = (control->m_bits & ~mask) | (value & mask);
}

CDialogControl* CDialogDialog::HitTest(i32 x, i32 y) {
    for (u32 i = m_controls.Count(); i > 0; --i) {
        CDialogControl* c = m_controls[i - 1];
        if (c->m_rect.left <= x && x < c->m_rect.right && c->m_rect.top <= y && y < c->m_rect.bottom)
            return c;
    }
    return nullptr;
}

void CDialogDialog::MoveFocus(EFocusMove move) {
    CDialogControl* defaultButton = nullptr;
    CDialogControl* firstStop = nullptr;
    CDialogControl* lastStop = nullptr;
    CDialogControl* beforeFocus = nullptr;
    CDialogControl* afterFocus = nullptr;
    CDialogControl* focused = nullptr;
    CDialogControl* previousStop = nullptr;
    for (CDialogControl* c : m_controls) {
        if (!defaultButton && (c->m_bits & DIALOG_BIT_DEFAULT_BUTTON))
            defaultButton = c;
        if (c->m_bits & DIALOG_BIT_FOCUSED) {
            focused = c;
            beforeFocus = previousStop;
        }
        if (c->m_bits & DIALOG_BIT_TAB_STOP) {
            if (!firstStop)
                firstStop = c;
            lastStop = c;
            if (focused && c != focused && !afterFocus)
                afterFocus = c;
            previousStop = c;
        }
        c->m_bits &= ~(DIALOG_BIT_FOCUSED | DIALOG_BIT_DEFAULT_MARK);
    }
    CDialogControl* next;
    switch (move) {
    case FOCUS_FORWARD:
        next = afterFocus ? afterFocus : firstStop;
        break;
    case FOCUS_BACKWARD:
        next = beforeFocus ? beforeFocus : lastStop;
        break;
    default:
        next = focused;
        break;
    }
    if (next) {
        next->m_bits |= DIALOG_BIT_FOCUSED;
        if (next->m_bits & DIALOG_BIT_BUTTON)
            next->m_bits |= DIALOG_BIT_DEFAULT_MARK;
        else if (defaultButton)
            defaultButton->m_bits |= DIALOG_BIT_DEFAULT_MARK;
    } else if (defaultButton) {
        defaultButton->m_bits |= DIALOG_BIT_DEFAULT_MARK;
    }
    m_dirty = 1;
}

void CDialogDialog::FocusControl(CDialogControl* control) {
    for (CDialogControl* c : m_controls)
        c->m_bits &= ~DIALOG_BIT_FOCUSED;
    control->m_bits |= DIALOG_BIT_FOCUSED;
    MoveFocus(FOCUS_STAY);
}

void CDialogDialog::Press(CDialogControl* control) {
    if (!control)
        return;
    control->m_bits |= DIALOG_BIT_PRESSED;
    m_dirty = 1;
}

void CDialogDialog::Fire(CDialogControl* control) {
    const bool fires = control && (control->m_bits & DIALOG_BIT_PRESSED) && control->m_id;
    const u32 id = fires ? control->m_id : 0;
    for (CDialogControl* c : m_controls)
        c->m_bits &= ~DIALOG_BIT_PRESSED;
    m_dirty = 1;
    if (fires)
        OnCommand(id);
}

void CDialogDialog::StopHover() {
    if (m_hoverTimer)
        WindowKillTimer(this);
    m_hoverTimer = false;
}

void CDialogDialog::Hover(i32 x, i32 y) {
    CDialogControl* old = nullptr;
    for (CDialogControl* c : m_controls) {
        if (c->m_bits & DIALOG_BIT_HOT)
            old = c;
    }
    CDialogControl* now = HitTest(x, y);
    if (now && !(now->m_bits & DIALOG_BIT_HOVER_FOCUS))
        now = nullptr;
    if (old == now)
        return;
    if (old)
        old->m_bits &= ~DIALOG_BIT_HOT;
    if (now) {
        now->m_bits |= DIALOG_BIT_HOT;
        WindowSetTimer(this, HOVER_MS);
        m_hoverTimer = true;
    } else {
        StopHover();
    }
    m_dirty = 1;
}

void CDialogDialog::OnEvent(const InputRecord& record) {
    auto pressedAny = [&] {
        for (CDialogControl* c : m_controls) {
            if (c->m_bits & DIALOG_BIT_PRESSED)
                return true;
        }
        return false;
    };
    auto firstWith = [&](u32 bits) -> CDialogControl* {
        for (CDialogControl* c : m_controls) {
            if ((c->m_bits & bits) == bits)
                return c;
        }
        return nullptr;
    };
    switch (record.type) {
    case INPUT_EVENT_DEVICE_CHANGE:
        if (record.p3)
            OnDeviceArrival();
        break;
    case INPUT_EVENT_KEY_DOWN:
        switch (record.p3) {
        case KEY_ENTER: {
            StopHover();
            CDialogControl* target = firstWith(DIALOG_BIT_FOCUSED | DIALOG_BIT_BUTTON);
            if (!target)
                target = firstWith(DIALOG_BIT_DEFAULT_MARK | DIALOG_BIT_BUTTON);
            Press(target);
            break;
        }
        case KEY_SPACE:
            StopHover();
            Press(firstWith(DIALOG_BIT_FOCUSED | DIALOG_BIT_BUTTON));
            break;
        case KEY_TAB:
            if (!pressedAny())
                MoveFocus(InputKeyIsShiftDown(KEY_SHIFT) ? FOCUS_BACKWARD : FOCUS_FORWARD);
            break;
        case KEY_DOWN:
        case KEY_RIGHT:
            if (!pressedAny())
                MoveFocus(FOCUS_FORWARD);
            break;
        case KEY_LEFT:
        case KEY_UP:
            if (!pressedAny())
                MoveFocus(FOCUS_BACKWARD);
            break;
        default:
            break;
        }
        break;
    case INPUT_EVENT_KEY_UP:
        if (record.p3 == KEY_ENTER || record.p3 == KEY_SPACE) {
            CDialogControl* pressed = firstWith(DIALOG_BIT_PRESSED | DIALOG_BIT_BUTTON);
            if (pressed)
                Fire(pressed);
        }
        break;
    case INPUT_EVENT_MOUSE_DOWN:
        StopHover();
        Press(HitTest(i32(record.p1), i32(record.p2)));
        break;
    case INPUT_EVENT_MOUSE_MOVE:
        Hover(i32(record.p1), i32(record.p2));
        break;
    case INPUT_EVENT_MOUSE_UP:
        Fire(HitTest(i32(record.p1), i32(record.p2)));
        break;
    case INPUT_EVENT_TIMER: {
        StopHover();
        CDialogControl* hot = firstWith(DIALOG_BIT_HOT);
        if (hot && !(hot->m_bits & DIALOG_BIT_FOCUSED))
            FocusControl(hot);
        break;
    }
    default:
        break;
    }
}

// ---- Message boxes ------------------------------------------------------------------------------------
CMessageBox::CMessageBox(const char* title, const char* text, const char* secondText,
                         const char* yesText, const char* noText, u32 urlId, WndHandle parent,
                         bool question)
    : CDialogDialog(Wide(title).c_str(), {600, 200}, false, parent), m_urlId(urlId),
      m_question(question) {
    char link[260];
    UrlBuild(urlId, sizeof(link), link);
    AddControl(new CDialogFill(0, {0, 0, 600, 200}, MESSAGE_BOX_BACKGROUND));
    if (!question) {
        AddControl(new CDialogLabel(0, {16, 16, 584, 128}, MESSAGE_BOX_TEXT, DIALOG_TEXT_LINES, text));
        AddControl(new CDialogButton(2, {262, 167, 338, 190}, DIALOG_BIT_DEFAULT_BUTTON,
                                     MESSAGE_BOX_BACKGROUND, MESSAGE_BOX_TEXT, 0, yesText));
        AddControl(new CDialogLink(1, {16, 128, 584, 144}, MESSAGE_BOX_LINK, MESSAGE_BOX_LINK_HOT, 0,
                                   link));
    } else {
        AddControl(new CDialogLabel(0, {16, 16, 584, 96}, MESSAGE_BOX_TEXT, DIALOG_TEXT_LINES, text));
        AddControl(new CDialogLabel(0, {16, 128, 584, 144}, MESSAGE_BOX_TEXT, DIALOG_TEXT_LINES,
                                    secondText));
        AddControl(new CDialogButton(2, {220, 167, 296, 190}, DIALOG_BIT_DEFAULT_BUTTON,
                                     MESSAGE_BOX_BACKGROUND, MESSAGE_BOX_TEXT, 0, yesText));
        AddControl(new CDialogButton(3, {304, 167, 380, 190}, 0x2, MESSAGE_BOX_BACKGROUND,
                                     MESSAGE_BOX_TEXT, 0, noText));
        AddControl(new CDialogLink(1, {16, 96, 584, 128}, MESSAGE_BOX_LINK, MESSAGE_BOX_LINK_HOT, 0,
                                   link));
    }
    // The default button carries its mark from the start, so Enter answers at once.
    MoveFocus(FOCUS_STAY);
}

void CMessageBox::OnCommand(u32 id) {
    switch (id) {
    case 1:
        if (IEvtGrDevice* device = EvtGrGetDevice())
            device->LeaveFullscreen();
        UrlOpenId(m_urlId);
        break;
    case 2:
        WindowDestroy(this);
        m_done = 1;
        if (m_question)
            m_answer = 1;
        break;
    case 3:
        if (!m_question)
            break;
        WindowDestroy(this);
        m_done = 1;
        m_answer = 0;
        break;
    default:
        break;
    }
}

namespace {
u32 RunModal(CMessageBox& box) {
    while (!box.m_done && WindowPumpMessages(1)) {
    }
    return box.m_answer;
}
}  // namespace

void MessageBoxShowModal(const char* title, const char* text, const char* buttonText, u32 urlId,
                         WndHandle parent) {
    CMessageBox box(title, text, nullptr, buttonText, nullptr, urlId, parent, false);
    RunModal(box);
}

u32 MessageBoxShowChoice(const char* title, const char* text, const char* secondText,
                         const char* yesText, const char* noText, u32 urlId, WndHandle parent) {
    CMessageBox box(title, text, secondText, yesText, noText, urlId, parent, true);
    return RunModal(box);
}
