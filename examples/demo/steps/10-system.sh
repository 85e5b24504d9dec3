# CIaOsSystem: the machine's facts, kernel parameters, and a reboot that is only recorded.
echo "== the machine the installation runs on"
echo "system:     $(q call CIaOsSystem getOSUname)"
echo "platform:   $(q call CIaOsSystem getRuntimeOSFAName), $(q call CIaOsSystem getOSBits) bits, $(q call CIaOsSystem getEndianness)-endian"
echo "processors: $(q call CIaOsSystem getCPUCount); memory: $(q call CIaOsSystem getRamSize) MB; swap: $(q call CIaOsSystem getSwapSize) MB"
q script "$here/steps/10-system.js"
