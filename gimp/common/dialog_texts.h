// The dialog's own texts, shared by the GIMP 2.10 and GIMP 3 dialogs; the
// settings', operators' and targets' labels and tips come from
// fenwire/params.h. Message ids: translate with _().
#pragma once

#include "fenwire/params.h"

#ifndef N_
#define N_(s) s
#endif

namespace fw::gimp {

inline constexpr const char* kTextDialogTitle = fw::kTitle;
inline constexpr const char* kTextPreview = N_("Preview");
inline constexpr const char* kTextRefreshTip = N_("Refresh the Preview window");
inline constexpr const char* kTextAutoPreview = N_("Automatic Pre_view");
inline constexpr const char* kTextAutoPreviewTip = N_("If you enable this option the preview will be redrawn automatically");
inline constexpr const char* kTextAlgorithm = N_("Edge Detect Algorithm");
inline constexpr const char* kTextParameters = N_("Parameter Settings");
inline constexpr const char* kTextTargetColor = N_("Target Color:");
inline constexpr const char* kTextCleanup = N_("Clean-up");
inline constexpr const char* kTextPhoto = N_("Photo");
// The preview's zoom: the whole selection fitted, or its pixels at 1:1.
inline constexpr const char* kTextFitPreview = N_("_Fit whole selection");
inline constexpr const char* kTextFitPreviewTip = N_(
    "Show the whole selection reduced to fit the preview, filtered at full "
    "size as OK filters it (a line pixel wins its reduced cell); off: its "
    "pixels at 1:1, moved with the scrollbars");
// In the threshold's place while the automatic threshold chooses it: the
// value chosen, or one per colour channel without desaturate.
inline constexpr const char* kTextChosenThreshold = N_("%d (automatic)");
inline constexpr const char* kTextChosenThresholds = N_("R %d  G %d  B %d");
inline constexpr const char* kTextLocalThreshold = N_("each pixel's own");
inline constexpr const char* kTextChosenThresholdTip = N_(
    "The threshold the automatic threshold chose for the whole selection, "
    "as OK will use it");
// What the preview says when it cannot filter.
inline constexpr const char* kTextPreviewNoMemory = N_("not enough memory to preview the whole selection");
inline constexpr const char* kTextPreviewFailed = N_("The preview could not be filtered; the selection is shown as it is:");
inline constexpr const char* kTextPreviewNotDrawn = N_("The preview could not be drawn:");

}  // namespace fw::gimp
