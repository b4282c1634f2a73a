// Normal-map helpers of the node-function library. Normal mapping is done by the material
// program's normal-map node in the evaluator, so this text holds no active code.
