// The message dialog of the diagnostic module.
#include "Engine/DiagLib/DiagLib.h"

#include "Core/Basics/Str.h"
#include "Core/Platform/Log.h"
#include "Core/Platform/Thread.h"
#include "Engine/Dialog/Dialog.h"

#include <string>

namespace {

constexpr u32 WIDTH = 512;
constexpr u32 HEIGHT = 360;

class CMessageDialog final : public CDialogDialog {
public:
    CMessageDialog(const wchar* title, const char* buttonText, const char* message)
        : CDialogDialog(title, {WIDTH, HEIGHT}, true, nullptr) {
        static const u32 pattern[4] = {0xFF737373, 0xFF737373, 0xFF7D7D7D, 0xFF7D7D7D};
        AddControl(new CDialogPattern(0, {0, 0, i32(WIDTH), i32(HEIGHT)}, 4, pattern));
        const DialogImageDesc* image = DialogGetBackgroundImage();
        WndRect imageRect;
        DialogCenterRect(&imageRect, {28, 50, 488, 186}, {image->width, image->height},
                         {WIDTH, HEIGHT});
        AddControl(new CDialogImage(0, imageRect, *image));
        AddControl(new CDialogFill(0, {32, 158, 480, 294}, 0xF0804040));
        AddControl(new CDialogFrame(0, {32, 158, 480, 294}, 0xFF000000));
        AddControl(new CDialogLabel(0, {36, 162, 476, 290}, 0xFFFFFFFF,
                                    DIALOG_TEXT_BOLD | DIALOG_TEXT_LINES, message));
        AddControl(new CDialogButton(1, {388, 258, 468, 282}, 0, 0xFFD4D0C8, 0xFF000000, 0,
                                     buttonText));
    }
    void OnCommand(u32 id) override {
        if (id == 1)
            m_closed = true;
    }
    bool m_closed = false;
};

std::u16string Wide(const char* text) {
    std::u16string out(text ? StrLen(text) + 1 : 1, u'\0');
    out.resize(text ? StrUtf8ToWide(out.data(), text, u32(out.size())) : 0);
    return out;
}

}  // namespace

void MessageDialogShow(const char* title, const char* buttonText, const char* message) {
    const std::u16string wideTitle = Wide(title);
    auto* dialog = new CMessageDialog(wideTitle.c_str(), buttonText, message);
    while (!dialog->m_closed && WindowPumpMessages(0)) {
        WndMsg msg;
        if (!dialog->m_closed && !WndPeekMessage(&msg, false) && !WndInputIsLive()) {
            // Nothing can ever press the button: say so and go on.
            LogWrite(LOG_ERROR, u"Window: no input can answer \"%s\"; closing it",
                     wideTitle.c_str());
            break;
        }
        ThreadSleep(10);
    }
    DeleteOwned(&dialog);
}

const wchar* DiagLogFileName() {
    return u"NetworkDiag.log";
}
