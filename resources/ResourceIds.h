/*
 * Names dialogs and controls by compile-time numbers, so the code that builds a template and the
 * code that looks a control up agree on them. Control ids must differ within one rollout.
 */
#pragma once
// Dialog template and control ids of the plug-in's rollouts.

// Liquid source rollout.
constexpr int IDD_LIQUID_SOURCE = 101;
constexpr int IDC_SRC_ENABLED = 1001;
constexpr int IDC_SRC_SPHERE = 1002;
constexpr int IDC_SRC_BOX = 1003;
// An edit box and its spinner take neighbouring ids, edit first, as 1004 and 1005 here.
constexpr int IDC_SRC_SIZE_EDIT = 1004;
constexpr int IDC_SRC_SIZE_SPIN = 1005;
constexpr int IDC_SRC_VELX_EDIT = 1006;
constexpr int IDC_SRC_VELX_SPIN = 1007;
constexpr int IDC_SRC_VELY_EDIT = 1008;
constexpr int IDC_SRC_VELY_SPIN = 1009;
constexpr int IDC_SRC_VELZ_EDIT = 1010;
constexpr int IDC_SRC_VELZ_SPIN = 1011;
constexpr int IDC_SRC_FLOW_EDIT = 1012;
constexpr int IDC_SRC_FLOW_SPIN = 1013;
constexpr int IDC_SRC_MESH = 1014;
constexpr int IDC_SRC_PICK_MESH = 1015;
constexpr int IDC_SRC_SURFACE = 1016;
constexpr int IDC_SRC_CONTAINER = 1019;
constexpr int IDC_SRC_FILL_EDIT = 1020;
constexpr int IDC_SRC_FILL_SPIN = 1021;
constexpr int IDC_SRC_MATERIAL = 1023;
// The colour ids continue a separate run, not the one ending at 1023.
constexpr int IDC_SRC_COLOR_1 = 1238;
constexpr int IDC_SRC_COLOR_2 = 1239;
constexpr int IDC_SRC_COLOR_3 = 1240;
constexpr int IDC_SRC_COLOR_4 = 1241;
