# Tests of the real SetupZRT.exe under Wine (registered from the host tree).
