#pragma once

namespace pomarel {

// The colour scale of the settings window's headlines and status cards.
enum class SettingsTone { good, waiting, attention, problem, off };

} // namespace pomarel
