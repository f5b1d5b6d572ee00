/* The Crop effect's parameters as a host stores them: indices into the parameter array, and the
 * units of their values. Shared by the module and the hosts that drive it. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* Index 0 is the input layer, supplied by the host; 1 to 6 are declared by the effect. */
enum CropParam {
  kCropParamInput = 0,
  kCropParamLeft = 1,        /* Fixed percentage of the layer's width, 0 to 100.0 */
  kCropParamTop = 2,         /* Fixed percentage of the layer's height */
  kCropParamRight = 3,       /* Fixed percentage of the layer's width */
  kCropParamBottom = 4,      /* Fixed percentage of the layer's height */
  kCropParamZoom = 5,        /* checkbox: on when not 0 */
  kCropParamEdgeFeather = 6, /* signed whole pixels, -30000 to 30000 */
  kCropParamCount = 7
};

#ifdef __cplusplus
}
#endif
