#line 2 "Volume.cl"
// Participating media along path segments on the device: attenuation and scattering through
// homogeneous media. No kernel of the programs built so far traces media through this text, so
// it holds nothing yet.
