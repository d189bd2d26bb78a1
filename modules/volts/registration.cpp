// The module file qym_math_v: its descriptor texts and its two instance classes.
#include "frame/module_registration.h"
#include "modules/volts/math_volts_module.h"

namespace {

constexpr char kName[] = "QYM Math Volts";
constexpr char kAbout[] =
    "QYM Math Volts, v1.0.0\n"
    "By QYM Math, 06-Oct-06\n"
    "\n"
    "Website: https://qym-math.example\n"
    "\n"
    "Email: qym-math@example.org\n"
    "\n"
    "This module allows various math functions to be performed with Voltage pins.\n"
    "\n"
    "Formula chooses the formula you wish to perform.\n"
    "A, B, and C are the inputs/outputs for the formulas.\n"
    "\n"
    "Formula changes take effect immediately.";

}  // namespace

const qym::ModuleRegistration qym::kModuleRegistration =
    qym::registerModule<qym::MathVoltsModule, qym::MathVoltsGui>(kName, kAbout);
