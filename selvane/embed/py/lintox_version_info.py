# fmt: off
# Compatibility of the lintox controller line (same columns as quavel).
lintox_version_info = [
    {'generalVersion': '1.0.0', 'tpVersion': '6.7.0.0', 'controllerVersion': '1.0.0.21'},
    {'generalVersion': '1.1.0', 'tpVersion': '6.8.2.0', 'controllerVersion': '1.1.0.4'},
    {'generalVersion': '1.1.1', 'tpVersion': '6.8.9.0', 'controllerVersion': '1.1.1.0'},
]
# fmt: on
