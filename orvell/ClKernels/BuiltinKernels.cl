// Clears the member arrays of a structure-of-arrays buffer. TYPE comes from
// the build options (int4 or int); offset skips the 32-byte header.
__kernel void _soaclear4(__global TYPE* mem, int size, int offset)
{
    int i = get_global_id(0);
    if (i < size)
        mem[offset + i] = (TYPE)(0);
}
