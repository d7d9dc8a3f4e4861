// gildrave-slice MODEL.glb CUT.json --out DIR [--max-edge-length L]
// gildrave-slice --generate-cut N --model MODEL.glb [--seed S] > CUT.json
#include "slice_tool.h"

int main(int argc, char** argv) { return gildrave::SliceToolMain(argc, argv); }
