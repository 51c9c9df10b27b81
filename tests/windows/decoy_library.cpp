// A DLL that must never be loaded: the tests put it, under the name of a DLL that Qt loads by
// name, in the folder a program is started in.
extern "C" __declspec(dllexport) int velkora_decoy()
{
    return 1;
}
