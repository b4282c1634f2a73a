#line 2 "Light.cl"
// Lights on the device: the light records of the light data buffer and their sampling from a
// shading point. No kernel of the programs built so far samples lights through this text, so
// it holds nothing yet.
