// Firewall operations of the protection page. Each key (firewall type, an underscore and the
// operation) names the typed operation the host runs; the host builds and quotes the
// command line itself, so the page never sends shell text.
var FW_CMD = {
  ufw_wl_add: 'wl_add',
  ufw_wl_add_port: 'wl_add_port',
  ufw_wl_del: 'wl_del',
  ufw_wl_del_port: 'wl_del_port',
  ufw_bl_add: 'bl_add',
  ufw_bl_add_port: 'bl_add_port',
  ufw_bl_del: 'bl_del',
  ufw_bl_del_port: 'bl_del_port',
  ufw_attack_count: 'attack_count',
  ufw_attack_log: 'attack_log',
  firewalld_wl_add: 'wl_add',
  firewalld_wl_add_port: 'wl_add_port',
  firewalld_wl_del: 'wl_del',
  firewalld_wl_del_port: 'wl_del_port',
  firewalld_bl_add: 'bl_add',
  firewalld_bl_add_port: 'bl_add_port',
  firewalld_bl_del: 'bl_del',
  firewalld_bl_del_port: 'bl_del_port',
  firewalld_attack_count: 'attack_count',
  firewalld_attack_log: 'attack_log'
};

// What a parameter may hold: addresses, CIDR blocks, ports, port lists and targets such as
// 22/tcp. The host checks again; this only keeps obvious garbage from leaving the page.
var FW_VALUE_PATTERN = /^[A-Za-z0-9.:\/,-]*$/;

// The operation of a key, or the empty text.
function fwTpl(type, operation) {
  var key = type + '_' + operation;
  return Object.prototype.hasOwnProperty.call(FW_CMD, key) ? FW_CMD[key] : '';
}

// Runs one firewall operation; resolves with the reply {success, stdout, stderr, code}.
function fwExec(type, operation, params) {
  var op = fwTpl(type, operation);
  if (!op) {
    return Promise.reject(new Error('未知命令: ' + type + '/' + operation));
  }
  var args = {};
  var names = Object.keys(params || {});
  for (var i = 0; i < names.length; i++) {
    var value = params[names[i]];
    var text = value === undefined || value === null ? '' : String(value);
    if (!FW_VALUE_PATTERN.test(text)) {
      return Promise.reject(new Error('参数含有不允许的字符: ' + names[i]));
    }
    args[names[i]] = typeof value === 'number' ? value : text;
  }
  return serverInvoke('ops_exec_cmd', { op: op, type: type, args: args }).then(function (reply) {
    if (!reply || reply.success !== true) {
      var r = reply || {};
      throw new Error(r.stderr || r.stdout || 'exit=' + r.code);
    }
    return reply;
  });
}

// Runs the operations one after the other; a failure is logged and the chain goes on.
function fwExecAll(type, operations, params) {
  return operations.reduce(function (chain, operation) {
    return chain.then(function () {
      return fwExec(type, operation, params).catch(function (e) {
        console.log('[fw]', type, operation, e && e.message);
      });
    });
  }, Promise.resolve());
}

// The detected firewall type; ufw when none is known yet.
function getFwType() {
  var type = typeof OPS !== 'undefined' && OPS.firewall ? OPS.firewall.fwType : '';
  return type ? type : 'ufw';
}
