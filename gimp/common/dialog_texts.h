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

}  // namespace fw::gimp
