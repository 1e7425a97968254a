#pragma once
// The small procedures the main window's start-up uses.
#include <functional>
#include <string>

#include "UiPort.h"

namespace vt {

class Form1;

inline constexpr const char* kProductName = "Vantorel";
// The maker's home page, opened on about one start in a hundred.
inline constexpr const char* kHomePage = "https://vantorel.app/";

// A random number from 0 up to but not including 1.
using RandomDraw = std::function<double()>;
// A generator seeded once per process from the clock and the system.
RandomDraw SystemRandomDraw();

// The caption of every message box and prompt that names none of its own.
// Until start-up sets it, the product name.
const std::string& ApplicationTitle();
// The title is the product name without its last word, shortened word by word
// to at most 40 characters. Our product name is one word, which has no last
// word to drop; the title is then the product name itself.
void SetApplicationTitle();
std::string TitleFromProductName(const std::string& product);

// The user's desktop folder followed by "/". Throws AppError when it is not known.
std::string GetDesktopFolder();
// The output folder of a first start, followed by "/": the first existing of
// the desktop, the pictures folder and the home folder (the home folder also
// when none exists). Throws AppError when no home folder is known.
std::string DefaultOutputFolder();

// Draws n from 1 to 100; on 7 the home page is opened. Returns n.
int OpenHomePageByChance(const RandomDraw& random, DesktopOpener& opener);

// The optional skin: ApplicationFolder()/x/o.cjs, a Qt style sheet. Without it
// the window keeps its white design; with it the window, its frames and its
// option buttons take the button-face colour and the sheet is applied.
void ApplySkin(Form1& form);
std::string SkinFilePath();

}  // namespace vt
