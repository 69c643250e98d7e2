// 关键词配置: the promotion keyword library (checked by the text service) and the AI chat
// sites of the configuration.
var KeywordsPage = {
  showAddModal: false,
  checkingKeyword: false,
  currentResult: null,
  _pendingKeyword: '',
  _apiUrl: null,
  // Kept when the program cannot name its text-service address.
  FALLBACK_API_URL: 'https://www.velmora.example:7000/api/msg',

  render: function (area) {
    this._area = area;
    area.innerHTML =
      '<div class="panel page-header">' +
      '<h2 class="page-title">关键词配置</h2>' +
      '<div class="page-subtitle">管理宣传关键词库和AI客户端配置，优化内容生成效果</div>' +
      '</div>' +
      '<div class="two-columns">' +
      '<div class="panel">' +
      '<div class="panel-head"><h3 class="panel-title">宣传关键词库</h3>' +
      '<button class="btn btn-primary btn-sm" data-action="openAdd">+ 新增关键词</button></div>' +
      '<div id="kw-table-wrap" class="text-muted">加载中...</div>' +
      '</div>' +
      '<div class="panel">' +
      '<div class="panel-head"><h3 class="panel-title">要优化的AI客户端</h3></div>' +
      '<div class="panel-note">配置后可一键优化AI平台的内容展示</div>' +
      '<div id="ai-clients-container" class="text-muted">加载中...</div>' +
      '</div>' +
      '</div>';
    if (this.showAddModal) area.insertAdjacentHTML('beforeend', this.renderAddModal());
    PageActions.wire(area, this);
    this.loadKeywords();
    this.loadApiUrl();
    this.loadAIClients();
  },

  _rerender: function () {
    if (this._area) this.render(this._area);
  },

  loadApiUrl: function () {
    var self = this;
    if (self._apiUrl) return;
    hostInvoke('get_api_url', {}).then(function (reply) {
      self._apiUrl = reply && reply.url ? reply.url : self.FALLBACK_API_URL;
    }, function () {
      self._apiUrl = self.FALLBACK_API_URL;
    });
  },

  getApiUrl: function () {
    return this._apiUrl || this.FALLBACK_API_URL;
  },

  loadKeywords: function () {
    var self = this;
    return hostInvoke('list_promo_keywords', {}).then(function (rows) {
      self.renderTable(rows || []);
    }, function (error) {
      var wrap = document.getElementById('kw-table-wrap');
      if (wrap) {
        wrap.innerHTML = '<div class="text-danger">加载失败: ' + App.esc(error.message) + '</div>';
      }
    });
  },

  // The stars of a rating; ratings outside 0 to 5 show as 0 or 5.
  stars: function (rating) {
    var filled = Math.max(0, Math.min(5, Math.floor(Number(rating)) || 0));
    return '★★★★★'.slice(0, filled) + '☆☆☆☆☆'.slice(0, 5 - filled);
  },

  _levelLabel: function (level, labels) {
    return labels.hasOwnProperty(level) ? labels[level] : level;
  },

  _longtails: function (row) {
    var list;
    try {
      list = JSON.parse(row.longtail_suggestions || '[]');
    } catch (e) {
      list = [];
    }
    return Array.isArray(list) ? list : [];
  },

  _scoreColour: function (score, warningFrom) {
    if (score >= 7) return 'text-success';
    return score >= warningFrom ? 'text-warning' : 'text-secondary';
  },

  renderTable: function (rows) {
    var wrap = document.getElementById('kw-table-wrap');
    if (!wrap) return;
    wrap.className = '';
    if (!rows.length) {
      wrap.innerHTML = '<div class="empty-state"><div class="empty-icon">🔍</div>' +
        '<div>暂无关键词，点击"新增关键词"添加</div></div>';
      return;
    }
    var self = this;
    var html = '<div class="table-note">共' + rows.length + '个关键词，覆盖核心业务场景</div>' +
      '<table class="data-table kw-table"><thead><tr><th>关键词</th>' +
      '<th class="col-competition">竞争激烈度</th><th class="col-search">搜索提及度</th>' +
      '<th class="col-score">总体评分</th><th class="col-delete"></th></tr></thead><tbody>';
    rows.forEach(function (row) {
      var longtails = self._longtails(row).slice(0, 3).map(function (item) {
        var term = item && item.term ? item.term : '';
        return item && item.advantage ? term + ' (' + item.advantage + ')' : term;
      });
      var level = row.competition_level || 'unknown';
      var label = self._levelLabel(level, { low: '低', medium: '中', high: '高' });
      var competition = row.competition_text ||
        label + '(' + (row.competition_pages || 0) + '页)';
      var colour = level === 'low' ? 'text-success'
        : (level === 'medium' ? 'text-warning' : 'text-danger');
      var score = Number(row.overall_score) || 0;
      html += '<tr><td>' + App.oneLine(row.keyword, 'strong') +
        (longtails.length ? '<div class="text-muted small">长尾词: ' +
          App.esc(longtails.join(', ')) + '</div>' : '') + '</td>' +
        '<td class="' + colour + '">' + App.esc(competition) + '</td>' +
        '<td><span class="stars">' + self.stars(row.search_volume_star) + '</span> ' +
        '<span class="small text-secondary">' + App.esc(row.search_volume_range || '0-0') +
        '</span></td>' +
        '<td><strong class="' + self._scoreColour(score, 5) + '">' + score.toFixed(1) +
        '</strong>/10</td>' +
        '<td><button class="btn btn-text btn-sm text-danger" data-action="del" data-id="' +
        App.esc(row.id) + '">删除</button></td></tr>';
    });
    wrap.innerHTML = html + '</tbody></table>';
    PageActions.wire(wrap, this);
  },

  renderAddModal: function () {
    var result = this.currentResult;
    var disabled = this.checkingKeyword ? ' disabled' : '';
    var html = '<div class="modal-overlay show" id="kw-add-overlay" data-action="overlayClick">' +
      '<div class="modal"><h3 class="modal-title">新增关键词</h3>' +
      '<div class="modal-hint">输入关键词，系统将自动分析竞争情况、搜索量和长尾词建议</div>' +
      '<label class="field-label" for="new-keyword">关键词</label>' +
      '<div class="input-row"><input class="input" id="new-keyword" ' +
      'placeholder="例如: 智能办公解决方案" value="' + App.esc(this._pendingKeyword) + '"' +
      ' data-action="inputKey" data-event="keydown"' + disabled + '>' +
      '<button class="btn btn-primary" id="btn-check" data-action="doCheck"' + disabled +
      '>分析关键词</button></div>';
    if (this.checkingKeyword) {
      html += '<div class="checking text-secondary">正在分析关键词，请稍候...</div>';
    }
    if (result) {
      var level = result.competition_level;
      var levelText = this._levelLabel(level,
        { low: '低竞争', medium: '中等竞争', high: '高竞争' });
      var score = Number(result.overall_score) || 0;
      html += '<div class="result-box"><div class="result-title">分析结果: ' +
        App.esc(result.keyword) + '</div>' +
        '<div>竞争激烈度: ' + App.esc(levelText) + ' (' + App.esc(result.competition_text) +
        ')</div>' +
        '<div>搜索提及度: <span class="stars">' + this.stars(result.search_volume_star) +
        '</span> (' + App.esc(result.search_volume_range) + ')</div>' +
        '<div>总体评分: <strong class="' + this._scoreColour(score, -Infinity) + '">' +
        score.toFixed(1) + '</strong>/10</div>';
      var suggestions = result.longtail_suggestions || [];
      if (suggestions.length) {
        html += '<div class="result-subtitle">长尾词建议:</div><div class="pills">';
        suggestions.forEach(function (item) {
          html += '<div class="pill"><strong class="text-primary">' + App.esc(item.term) +
            '</strong>' + (item.advantage ? '<div class="small">📌 ' +
              App.esc(item.advantage) + '</div>' : '') + '</div>';
        });
        html += '</div>';
      }
      html += '</div>';
    }
    html += '<div class="modal-actions"><button class="btn btn-outline" data-action="closeAdd">' +
      '取消</button>' + (result ? '<button class="btn btn-primary" data-action="confirmAdd">' +
        '完成</button>' : '') + '</div></div></div>';
    return html;
  },

  _resetDialog: function () {
    this.currentResult = null;
    this.checkingKeyword = false;
    this._pendingKeyword = '';
  },

  openAdd: function () {
    this._resetDialog();
    this.showAddModal = true;
    this._rerender();
    setTimeout(function () {
      var input = document.getElementById('new-keyword');
      if (input) input.focus();
    }, 100);
  },

  closeAdd: function () {
    this._resetDialog();
    this.showAddModal = false;
    this._rerender();
  },

  overlayClick: function (node, event) {
    if (event.target === node) this.closeAdd();
  },

  inputKey: function (node, event) {
    if (event.key === 'Enter') this.doCheck();
  },

  doCheck: function () {
    var self = this;
    var input = document.getElementById('new-keyword');
    var keyword = input ? input.value.trim() : '';
    if (!keyword) {
      alert('请输入关键词');
      return;
    }
    if (App.nameTooLong(keyword, '关键词')) return;
    self.checkingKeyword = true;
    self.currentResult = null;
    self._pendingKeyword = keyword;
    self._rerender();
    return hostInvoke('check_keyword', { keyword: keyword, apiUrl: self.getApiUrl() })
      .then(function (reply) {
        self.currentResult = reply;
      }, function (error) {
        alert('分析失败: ' + error.message);
      }).then(function () {
        self.checkingKeyword = false;
        self._rerender();
      });
  },

  confirmAdd: function () {
    var self = this;
    var result = self.currentResult || {};
    var input = document.getElementById('new-keyword');
    var keyword = input ? input.value.trim() : String(result.keyword || '').trim();
    if (!keyword) {
      alert('请输入关键词');
      return;
    }
    if (App.nameTooLong(keyword, '关键词')) return;
    return hostInvoke('save_promo_keyword', {
      keyword: keyword,
      competition_level: result.competition_level || 'unknown',
      competition_pages: result.competition_pages || 0,
      competition_text: result.competition_text || '',
      search_volume_range: result.search_volume_range || '',
      search_volume_star: result.search_volume_star || 0,
      overall_score: result.overall_score || 0,
      longtail_suggestions: JSON.stringify(result.longtail_suggestions || [])
    }).then(function () {
      self.closeAdd();
      return self.loadKeywords();
    }, function (error) {
      alert(App.failText('保存关键词失败: ', error));
    });
  },

  del: function (node) {
    var self = this;
    if (!confirm('确定删除该关键词?')) return;
    return hostInvoke('delete_promo_keyword', { id: Number(node.dataset.id) }).then(function () {
      return self.loadKeywords();
    }, function (error) {
      alert(App.failText('删除失败: ', error));
    });
  },

  loadAIClients: function () {
    var self = this;
    return hostInvoke('get_ai_clients', {}).then(function (clients) {
      self.renderAIClients(clients || []);
    }, function (error) {
      var box = document.getElementById('ai-clients-container');
      if (box) {
        box.innerHTML = '<div class="text-danger">加载AI客户端失败: ' + App.esc(error.message) +
          '</div>';
      }
    });
  },

  renderAIClients: function (clients) {
    var box = document.getElementById('ai-clients-container');
    if (!box) return;
    box.className = '';
    if (!clients.length) {
      box.innerHTML = '<div class="empty-state"><div class="empty-icon">🤖</div>' +
        '<div>暂无AI客户端配置</div></div>';
      return;
    }
    var html = '';
    clients.forEach(function (client) {
      var name = App.esc(client.name);
      html += '<div class="client-card"><div class="client-head"><div>' +
        '<div class="client-name">' + name + '</div>' +
        '<div class="small text-secondary">' + App.esc(client.description) + '</div></div>' +
        (client.logged_in ? '<span class="tag tag-success">已登录</span>'
          : '<button class="btn btn-primary btn-sm" data-action="loginClient" data-name="' +
            name + '">登录</button>') + '</div>' +
        '<div class="client-row"><span class="text-secondary">地址</span>' +
        (client.logged_in ? '<a class="link" data-action="openClientUrl" data-name="' + name +
          '">' + App.esc(client.url) + '</a>'
          : '<span class="text-secondary">' + App.esc(client.url) + '</span>') + '</div>' +
        (client.logged_in && client.login_time ? '<div class="client-row">' +
          '<span class="text-secondary">登录时间</span><span>' + App.esc(client.login_time) +
          '</span></div>' : '') + '</div>';
    });
    box.innerHTML = html;
    PageActions.wire(box, this);
  },

  _findClient: function (name) {
    return hostInvoke('get_ai_clients', {}).then(function (clients) {
      return (clients || []).filter(function (client) { return client.name === name; })[0];
    });
  },

  _open: function (url) {
    var address = HtmlSanitizer.webUrl(url);
    if (address) App.openExternal(address);
  },

  loginClient: function (node) {
    var self = this;
    var name = node.dataset.name;
    return self._findClient(name).then(function (client) {
      if (!client) return;
      hostInvoke('save_ai_client_login', { name: name, logged_in: true }).then(function () {
        return self.loadAIClients();
      }, function (error) {
        console.error('保存登录状态失败: ' + error.message);
      });
      self._open(client.url);
    }, function (error) {
      console.error('获取客户端信息失败: ' + error.message);
    });
  },

  openClientUrl: function (node) {
    var self = this;
    return self._findClient(node.dataset.name).then(function (client) {
      if (client) self._open(client.url);
    }, function (error) {
      console.error('获取客户端信息失败: ' + error.message);
    });
  }
};
