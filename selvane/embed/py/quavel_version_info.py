# fmt: off
# Compatibility of the quavel controller line: one row per release with the
# general version, the pendant version and the controller version.
quavel_version_info = [
    {'generalVersion': '3.2.0', 'tpVersion': '6.6.0.0', 'controllerVersion': '3.2.0.14'},
    {'generalVersion': '3.2.1', 'tpVersion': '6.6.1.0', 'controllerVersion': '3.2.1.3'},
    {'generalVersion': '3.3.0', 'tpVersion': '6.7.0.0', 'controllerVersion': '3.3.0.9'},
    {'generalVersion': '3.3.1', 'tpVersion': '6.7.2.0', 'controllerVersion': '3.3.1.2'},
    {'generalVersion': '3.4.0', 'tpVersion': '6.8.2.0', 'controllerVersion': '3.4.0.6'},
    {'generalVersion': '3.4.1', 'tpVersion': '6.8.9.0', 'controllerVersion': '3.4.1.1'},
]
# fmt: on
