// SPDX-License-Identifier: MIT
// A libsfman32.so without the export "SFManager". It names its variant, so a
// test can tell which of several same-named files the loader chose.
extern "C" __attribute__((visibility("default"))) const char* yav_sfman_variant() {
    return YAV_SFMAN_VARIANT;
}
