// Connecting and disconnecting, the status load and the detection of firewall and proxy.
'use strict';

function doConnect() {
  if (!hasChosenProfile()) {
    toast('请先新建连接');
    return Promise.resolve();
  }
  if (!OPS.sshProfiles[OPS.sshCurIdx].host) {
    openSshConfig();
    toast('请先配置主机地址');
    return Promise.resolve();
  }
  toast('连接中...', 0);
  OPS._connecting = true;
  var index = OPS.sshCurIdx;
  var failed = function (message) {
    clearToasts();
    toastError('失败: ' + message);
    OPS._connecting = false;
  };
  // A new profile gets its id, and a typed password reaches the host, with this save.
  var saved = profilesPending() ? saveProfiles() : profileSaves.then(function () { return true; });
  return saved.then(function (ok) {
    var profile = OPS.sshProfiles[index];
    if (!ok || !profile || !profile.id) {
      failed(lastSaveError || '连接配置未保存');
      return;
    }
    return hostInvoke('ops_ssh_connect', { profile_id: profile.id }).then(function (reply) {
      clearToasts();
      var success = !!(reply && reply.success === true);
      forgetSshSource();
      if (success) {
        OPS.sshConnectedIdx = index;
        OPS.liveServer = {
          host: profile.host, port: profilePort(profile), user: profile.user || 'root'
        };
        followServer(OPS.liveServer);
        toast('已连接: ' + ((reply && reply.server_type) || profile.host));
      } else {
        toastError('失败: ' + ((reply && reply.error) || ''));
      }
      renderSshBar();
      var status = loadSshStatus();
      if (!success) {
        OPS._connecting = false;
        return status;
      }
      return autoDetectFirewall().then(function () {
        syncFromHost();
        syncProxyConfig();
        refreshListeningPorts();
        OPS._connecting = false;
      });
    }, function (e) {
      failed(errorText(e));
    });
  });
}

function doDisconnect() {
  return hostInvoke('ops_ssh_disconnect', {}).then(function () {
    OPS.sshConnectedIdx = -1;
    OPS.liveServer = null;
    forgetSshSource();
    toast('已断开');
    renderSshBar();
    renderContent();
  }, function () {});
}

function positivePorts(list) {
  if (!Array.isArray(list)) return [];
  return list.map(function (p) { return parseInt(p, 10); })
    .filter(function (p) { return p > 0 && String(p) !== 'NaN'; });
}

function proxyWhitelistFrom(list) {
  return (Array.isArray(list) ? list : []).map(function (entry) {
    return typeof entry === 'string' ? { ip: entry, note: '', location: '*' } : entry;
  }).filter(function (entry) { return entry && typeof entry === 'object'; });
}

function proxyBlacklistFrom(list) {
  return (Array.isArray(list) ? list : []).filter(function (entry) {
    return entry && typeof entry === 'object';
  }).map(function (entry) {
    return entry.location ? entry : Object.assign({}, entry, { location: '*' });
  });
}

function rateRulesFrom(list) {
  return (Array.isArray(list) ? list : []).filter(function (rule) {
    return rule && typeof rule === 'object';
  }).map(function (rule) {
    return Object.assign({}, rule, {
      ip_scope: rule.ip_scope || 'per_ip',
      target_ip: rule.target_ip || ''
    });
  });
}

// The profile that names the connected server: the chosen one when it does, else the first;
// -1 when none does. A reply that does not name the server counts the chosen one.
function connectedProfileIndex(r) {
  if (r.connected !== true) return -1;
  if (!OPS.liveServer) return OPS.sshCurIdx;
  if (hasChosenProfile() && profileIsServer(OPS.sshProfiles[OPS.sshCurIdx], OPS.liveServer)) {
    return OPS.sshCurIdx;
  }
  for (var i = 0; i < OPS.sshProfiles.length; i++) {
    if (profileIsServer(OPS.sshProfiles[i], OPS.liveServer)) return i;
  }
  return -1;
}

// A connection to another server than the one detected: what the page showed of the old one
// goes, and the next status load detects again.
function followServer(server) {
  var key = server ? server.user + '@' + server.host + ':' + server.port : '';
  if (key === OPS._detectedFor) return;
  OPS._detectedFor = key;
  OPS.firewall.fwType = undefined;
  OPS.firewall.installed = false;
  OPS.firewall.enabled = false;
  OPS.firewall.error = '';
  OPS.proxy.engine = '';
  OPS.proxy.active = false;
}

// Status load: the connection mark, and only those parts of the state whose keys the reply
// holds (a reply without them leaves what the syncs filled).
function loadSshStatusAsync() {
  return hostInvoke('ops_ssh_status', {}).then(function (reply) {
    var r = reply || {};
    OPS.liveServer = r.connected === true && r.host
      ? { host: String(r.host), port: toInt(r.port) || 22, user: r.user ? String(r.user) : '' }
      : null;
    if (OPS.liveServer && hasChosenProfile() && !OPS.sshProfiles[OPS.sshCurIdx].host) {
      var p = OPS.sshProfiles[OPS.sshCurIdx];
      p.host = OPS.liveServer.host;
      p.port = String(OPS.liveServer.port);
      p.user = OPS.liveServer.user;
      saveProfiles();
    }
    OPS.sshConnectedIdx = connectedProfileIndex(r);
    if (OPS.liveServer) followServer(OPS.liveServer);
    var fw = OPS.firewall;
    if (has(r, 'ip_block_items')) fw.blacklist = Array.isArray(r.ip_block_items) ? r.ip_block_items : [];
    if (has(r, 'ip_block_total')) fw.totalToday = toInt(r.ip_block_total);
    var px = OPS.proxy;
    if (has(r, 'proxy_ip_whitelist')) px.ipWhitelist = proxyWhitelistFrom(r.proxy_ip_whitelist);
    if (has(r, 'proxy_ip_blacklist')) px.ipBlacklist = proxyBlacklistFrom(r.proxy_ip_blacklist);
    if (has(r, 'proxy_rate_limit_rules')) px.rateLimitRules = rateRulesFrom(r.proxy_rate_limit_rules);
    if (has(r, 'proxy_block_count')) px.blockCount = toInt(r.proxy_block_count);
    if (has(r, 'proxy_total_config_count')) px.totalConfigCount = toInt(r.proxy_total_config_count);
    if (has(r, 'proxy_enabled')) px.enabled = r.proxy_enabled === true;
    if (has(r, 'proxy_ports')) px.ports = positivePorts(r.proxy_ports);
    return r;
  });
}

function loadSshStatus() {
  return loadSshStatusAsync().then(function () {
    renderSshBar();
    renderFlow();
    renderContent();
    if (isConnected() && OPS.firewall.fwType === undefined && !OPS._connecting) {
      return autoDetectFirewall().then(function () {
        syncFromHost();
        syncProxyConfig();
      });
    }
  }, function () {
    renderSshBar();
  });
}

// A detection's outcome in the firewall state: what the probe found, or that it failed and why.
function takeFirewallDetection(reply) {
  var r = reply || {};
  OPS.firewall.fwType = r.type || '';
  OPS.firewall.installed = r.installed === true;
  OPS.firewall.enabled = r.installed === true && r.enabled === true;
  OPS.firewall.error = '';
}

function takeFirewallFailure(e) {
  OPS.firewall.fwType = '__error';
  OPS.firewall.installed = false;
  OPS.firewall.enabled = false;
  OPS.firewall.error = errorText(e);
}

function autoDetectFirewall() {
  toast('正在检测防火墙和代理...', 5000);
  var fw = serverInvoke('ops_firewall_detect', {}).then(takeFirewallDetection, function (e) {
    console.log('[OPS] 防火墙检测失败:', errorText(e));
    takeFirewallFailure(e);
  });
  var px = serverInvoke('ops_proxy_detect', {}).then(function (reply) {
    var r = reply || {};
    OPS.proxy.engine = r.engine || '';
    OPS.proxy.active = r.active === true;
  }, function (e) {
    console.log('[OPS] 代理检测失败:', errorText(e));
    OPS.proxy.engine = '__error';
  });
  return Promise.all([fw, px]).then(function () { renderContent(); });
}
