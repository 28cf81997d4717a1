// The report handler, the dialog's texts, the report server and library load failures.
#include "Engine/Error/Err.h"

#include "Core/Basics/Str.h"
#include <unistd.h>

namespace {

const char* const s_defaultTexts[ERR_TEXTS] = {
    "&Send report to Zantrel",
    "Don't send",
    "A serious error has occurred that prevents the program from continuing to run; however, "
    "your help can help prevent this error from occurring in the future by reporting the error "
    "to Zantrel. Please press the send button to report this error.",
    "Your assistance in tracking this error is greatly appreciated, and your email address will "
    "not be used for any purpose other than in relation to this error report.",
    "&Please enter any notes you think might be helpful to solving this problem.",
    "A serious error has occurred that prevents the program from continuing to run; however, "
    "your help can help prevent this error from occurring in the future by reporting the error "
    "to Zantrel. Would you like to reportthis error?",
    "A serious error has prevented the application from continuing. A report has  been sent to "
    "Zantrel to help determine the cause.",
    "&Include email reply address",
    "Your error log has been sent to Zantrel. Your help is appreciated!",
    "An error prevented your email from being sent to Zantrel!",
    "Cancel send:%u",
    "Sho&w details >>",
};
const char* s_texts[ERR_TEXTS] = {};
bool s_textsSet = false;

// The maker's report server (a deployment setting).
char s_server[128] = "errors.zantrel.com:6112";

}  // namespace

const char* ErrGetText(u32 index) {
    if (index >= ERR_TEXTS)
        return "";
    return s_textsSet ? s_texts[index] : s_defaultTexts[index];
}

void ErrSetTexts(u32 id, const char* const texts[ERR_TEXTS]) {
    if (id != ERR_TEXTS_ALL || !texts)
        return;
    for (u32 i = 0; i < ERR_TEXTS; ++i)
        s_texts[i] = texts[i] ? texts[i] : s_defaultTexts[i];
    s_textsSet = true;
}

void ErrSetReportServer(const char* server) {
    StrCopy(s_server, server ? server : "", sizeof(s_server));
}

const char* ErrGetReportServer() {
    return s_server;
}

u32 ErrReportHandler(IErrorInfo* record) {
    // One report runs at a time (the error core's gate): the module's buffers serve it.
    static char s_errorLog[ERR_LOG_RING_BYTES];
    ErrGetErrorLog(s_errorLog, sizeof(s_errorLog));
    CDebugReport* report = DebugReportCreate(record, s_errorLog);
    if (!report)
        return 0;
    DebugReportAppendToFile(report, u"Zantrel.log");
    // The dump comes before the dialog, so that a dialog that cannot end still leaves it.
    ErrWriteMinidump(record, u"Crash.dmp");
    char exe[1024];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    exe[n > 0 ? n : 0] = 0;
    const char* caption = exe;
    for (const char* p = exe; *p; ++p)
        if (*p == '/')
            caption = p + 1;
    ErrShowDialog(caption, record, report);
    DebugReportRelease(report);
    return 0;
}

void ErrInstallHandlers() {
    ErrorSetHandlers(ErrReportHandler, ErrLogCollector, ERROR_ASSERT_EXCEPTION,
                     ERROR_EXCEPT_DEFAULT);
}

void ErrLoadFailure(u32 notification, const char* library, const char* function, u32 ordinal) {
    char text[512];
    if (notification == ERR_LOAD_FAILED_LIBRARY) {
        StrPrintf(text, sizeof(text), "Failed to load module: %s", library ? library : "");
        AssertFailed(text, __FILE__, __LINE__);
    } else if (notification == ERR_LOAD_FAILED_FUNCTION) {
        if (function)
            StrPrintf(text, sizeof(text), "Failed to load procedure. Dll=%s, Proc=%s",
                      library ? library : "", function);
        else
            StrPrintf(text, sizeof(text), "Failed to load procedure. Dll=%s, Ordinal=%d",
                      library ? library : "", int(ordinal));
        AssertFailed(text, __FILE__, __LINE__);
    }
}
