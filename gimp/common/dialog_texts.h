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
// The preview's zoom control and what it says when it cannot filter.
inline constexpr const char* kTextZoom = N_("Zoom:");
inline constexpr const char* kTextZoomFit = N_("Whole selection");
inline constexpr const char* kTextZoomOne = N_("_1:1");
inline constexpr const char* kTextZoomTip = N_("Show the whole selection filtered at full size and reduced to fit, or a part of it pixel for pixel");
inline constexpr const char* kTextPreviewNoMemory = N_("not enough memory to preview the whole selection");
inline constexpr const char* kTextPreviewFailed = N_("The preview could not be drawn; the selection is shown as it is:");

}  // namespace fw::gimp
