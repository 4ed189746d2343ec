// The dialog's texts, shared by the GIMP 2.10 and GIMP 3 dialogs so both
// show the same labels, mnemonics and tips. Message ids: translate with _().
#pragma once

#ifndef N_
#define N_(s) s
#endif

inline constexpr const char* kTextDialogTitle = N_("Fenwire");
inline constexpr const char* kTextPreview = N_("Preview");
inline constexpr const char* kTextRefreshTip = N_("Refresh the Preview window");
inline constexpr const char* kTextAutoPreview = N_("Automatic Pre_view");
inline constexpr const char* kTextAutoPreviewTip = N_("If you enable this option the preview will be redrawn automatically");
inline constexpr const char* kTextAlgorithm = N_("Edge Detect Algorithm");
inline constexpr const char* kTextParameters = N_("Parameter Settings");
inline constexpr const char* kTextThinning = N_("T_hinning");
inline constexpr const char* kTextThinningTip = N_("If you disable this option the filter will not apply thinning effect");
inline constexpr const char* kTextThreshold = N_("_Threshold:");
inline constexpr const char* kTextThresholdTip = N_("Threshold to convert the image into b/w color");
inline constexpr const char* kTextAmount = N_("_Amount:");
inline constexpr const char* kTextAmountTip = N_("Amount for edge detection");
inline constexpr const char* kTextSteps = N_("St_eps:");
inline constexpr const char* kTextStepsTip = N_("Iteration steps for thinning");
inline constexpr const char* kTextDesaturate = N_("Desat_urate");
inline constexpr const char* kTextDesaturateTip = N_("If you disable this option this filter will be applied to each color");
inline constexpr const char* kTextInvert = N_("I_nverted Image");
inline constexpr const char* kTextInvertTip = N_("If you enable this option the image will invert the color before thinning");
inline constexpr const char* kTextIsolation = N_("Remove Isolation Points (yet work)");
inline constexpr const char* kTextTargetColor = N_("Target Color:");
inline constexpr const char* kTextWhite = N_("_White");
inline constexpr const char* kTextWhiteTip = N_("White is used for thinning");
inline constexpr const char* kTextBlack = N_("_Black");
inline constexpr const char* kTextBlackTip = N_("Black is used for thinning");

// Labels and tips of the edge-mode radio items, indexed by mode.
inline constexpr const char* kTextModes[7] = {
    N_("N_one (B/W Color)"),
    N_("_Prewitt"),
    N_("_Gradient"),
    N_("_Roberts"),
    N_("_Differential"),
    N_("_Laplace"),
    N_("_Sobel"),
};
inline constexpr const char* kTextModeTips[7] = {
    N_("Black/White value is formed using threshold"),
    N_("Apply Prewitt edge detection algorithm"),
    N_("Apply Gradient edge detection algorithm"),
    N_("Apply Roberts edge detection algorithm"),
    N_("Apply Liner Differential edge detection algorithm"),
    N_("Apply Laplace edge detection algorithm"),
    N_("Apply Sobel edge detection algorithm"),
};
