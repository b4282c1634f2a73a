#line 2 "Brdf.cl"
// BRDF text of the default material system's programs. No kernel of those programs calls BRDF
// functions of its own yet, so the text holds nothing.
