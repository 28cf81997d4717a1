// Engine/Text/TextEmbTables.cpp
// English launcher and installer texts. Ids without a text give "".
#include "Engine/Text/TextEmbTables.h"

#include "Engine/Text/TextEmb.h"

namespace {

struct SEmbTable {
    const char* texts[TEXTEMBS];
};

constexpr SEmbTable MakeEmbTable() {
    SEmbTable t{};
    for (const char*& text : t.texts)
        text = "";
    t.texts[7] = "Repairing data archive...";
    t.texts[8] = "A file in the data archive is damaged and could not be repaired while the game "
                 "runs. Please restart Orvane 2 to repair it.";
    t.texts[11] = "Unable to open the data archive '%s'. Please make sure that no other program "
                  "is using it and that you are allowed to write to its folder.";
    t.texts[12] = "Orvane 2 is already running.";
    t.texts[13] = "Unable to read file %u from the disk. Please check your disk and try again.";
    t.texts[14] = "Unable to write to the disk. Please make sure that enough disk space is free.";
    t.texts[16] = "OK";
    // The error dialog, in the crash capture's order.
    t.texts[58] = "&Send report to Zantrel";
    t.texts[59] = "Don't send";
    t.texts[60] = "A serious error has occurred that prevents the program from continuing to run; "
                  "however, your help can help prevent this error from occurring in the future by "
                  "reporting the error to Zantrel. Please press the send button to report this "
                  "error.";
    t.texts[61] = "Your assistance in tracking this error is greatly appreciated, and your email "
                  "address will not be used for any purpose other than in relation to this error "
                  "report.";
    t.texts[62] = "&Please enter any notes you think might be helpful to solving this problem.";
    t.texts[63] = "A serious error has occurred that prevents the program from continuing to run; "
                  "however, your help can help prevent this error from occurring in the future by "
                  "reporting the error to Zantrel. Would you like to reportthis error?";
    t.texts[64] = "A serious error has prevented the application from continuing. A report has  "
                  "been sent to Zantrel to help determine the cause.";
    t.texts[65] = "&Include email reply address";
    t.texts[66] = "Your error log has been sent to Zantrel. Your help is appreciated!";
    t.texts[67] = "An error prevented your email from being sent to Zantrel!";
    t.texts[68] = "Cancel send:%u";
    t.texts[69] = "Sho&w details >>";
    t.texts[70] = "Orvane 2";
    t.texts[71] = "Yes";
    t.texts[72] = "No";
    t.texts[73] = "OK";
    t.texts[75] = "Orvane 2 has detected that your system's video card is an unsupported hardware "
                  "device. Please be certain that your video card meets the minimum system "
                  "requirements to play Orvane 2 as intended.";
    t.texts[76] = "Orvane 2 has encountered an unrecoverable graphics driver error and must "
                  "terminate.\n\nClick on the URL below to open a web page with more information.";
    t.texts[77] = "Unable to replace the game program. Please close every copy of Orvane 2 and "
                  "try again.";
    t.texts[78] = "Unable to initialize 3D output. Please verify that you have installed DirectX 9 "
                  "and an updated video driver.\n\nClick on the URL below to open a web page with "
                  "more information.";
    t.texts[79] = "There is not enough disk space to update the game program.";
    t.texts[80] = "The downloaded game program is damaged. Please try again.";
    t.texts[81] = "Unable to start the updated game program.";
    t.texts[82] = "Unable to revert to previous video settings. Please verify that you have "
                  "installed DirectX 9 and an updated video driver.\n\nClick on the URL below to "
                  "open a web page with more information.";
    t.texts[83] = "Problems were found in the data archive during an earlier session.";
    t.texts[84] = "Would you like to verify and repair the data archive now? This may take a while.";
    t.texts[85] = "The game program could not be updated. Error";
    t.texts[86] = "Unable to write the updated game program. Please make sure that the game folder "
                  "is not read-only.";
    t.texts[87] = "An important fix could not be applied. Orvane 2 will continue to launch. To "
                  "apply the fix, allow Orvane 2 to start with administrator rights, or contact "
                  "support.";
    return t;
}
constexpr SEmbTable s_emb = MakeEmbTable();

struct SConstTable {
    const wchar* texts[CONST_TEXTS];
};

// Ids by the installer's string slots: 30 the title, 31-44 slots 1-14, 45-48 slots 17-20,
// 28 and 50-57 the rest.
constexpr SConstTable MakeConstTable() {
    SConstTable t{};
    for (const wchar*& text : t.texts)
        text = u"";
    t.texts[12] = u"Orvane 2 is already running.";
    t.texts[28] = u"Please insert disc %u.";
    t.texts[30] = u"Orvane 2";
    t.texts[31] = u"Orvane 2";
    t.texts[32] = u"Install Orvane 2 in this folder:";
    t.texts[33] = u"Required disk space:";
    t.texts[34] = u"Orvane 2 Setup";
    t.texts[35] = u"Error: the installation folder could not be created.";
    t.texts[36] = u"Error: unable to create folder.";
    t.texts[37] = u"Install";
    t.texts[38] = u"Cancel";
    t.texts[39] = u"Orvane 2 Website";
    t.texts[40] = u"Orvane 2 Support";
    t.texts[41] = u"https://www.example.com/orvane2";
    t.texts[42] = u"https://support.example.com/orvane2";
    t.texts[43] = u"Orvane 2 needs %u GB of free disk space; %u %s are free.";
    t.texts[44] = u"Orvane 2 could not be installed.";
    t.texts[54] = u" Please free some disk space and try again.";
    t.texts[55] = u" Do you want to continue anyway?";
    t.texts[45] = u"Uninstall successful";
    t.texts[46] = u"The file system of the installation drive could not be checked.";
    t.texts[47] = u"The installation drive's file system is not supported by Orvane 2. Install "
                  u"anyway?";
    t.texts[48] = u"Orvane 2 needs a newer version of the operating system.";
    t.texts[50] = u"There is not enough disk space to copy the game data.";
    t.texts[51] = u"Copying the game data failed.";
    t.texts[52] = u"GB";
    t.texts[53] = u"MB";
    t.texts[56] = u"A file could not be copied from the disc.";
    t.texts[57] = u"Do you really want to cancel the installation?";
    return t;
}
constexpr SConstTable s_const = MakeConstTable();

}  // namespace

const char* const* const g_textEmbEnglish = s_emb.texts;
const wchar* const* const g_constTextEnglish = s_const.texts;
