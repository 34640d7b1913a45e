// The notification plug-in's binding on the host object.
(() => {
  'use strict';
  const host = window.__VELORIN_HOST__;
  if (!host) return;
  const invoke = host.core.invoke;
  const call = (cmd, args) => invoke('plugin:notification|' + cmd, args || {});
  const asOptions = (options) => (typeof options === 'string' ? { title: options } : options);
  Object.defineProperty(host, 'notification', {
    enumerable: true,
    value: Object.freeze({
      isPermissionGranted: () => call('is_permission_granted'),
      requestPermission: () => call('request_permission'),
      checkPermissions: () => call('check_permissions'),
      permissionState: () => call('permission_state'),
      sendNotification: (options) => call('notify', { options: asOptions(options) }),
      show: (options) => call('show', { options: asOptions(options) }),
      batch: (notifications) => call('batch', { notifications: notifications }),
      registerActionTypes: (types) => call('register_action_types', { types: types }),
      registerListener: (event) => call('register_listener', { event: event }),
      pending: () => call('get_pending'),
      cancel: (notifications) => call('cancel', { notifications: notifications }),
      active: () => call('get_active'),
      removeActive: (notifications) => call('remove_active', { notifications: notifications }),
      createChannel: (channel) => call('create_channel', channel),
      removeChannel: (id) => call('delete_channel', { id: id }),
      channels: () => call('list_channels'),
    }),
  });
})();
