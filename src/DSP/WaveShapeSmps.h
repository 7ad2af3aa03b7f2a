#pragma once

//! Bends n samples of smps in place through transfer curve type 1..14, its
//! steepness set by the drive byte (0..127 on the effects' scale; any byte
//! follows the same laws). Any other type, or a count of 0 or less, leaves
//! the samples untouched. Keeps no state; real-time safe: the transcendental
//! coefficients are formed once per call, only the curve runs per sample.
void waveShapeSmps(int n, float* smps, unsigned char type, unsigned char drive);
