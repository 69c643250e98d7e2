// The suggestions of the last site analysis (Dashboard.lastResult), filtered by priority.
var Suggestions = {
  filterPriority: 'all',
  filterCategory: 'all',
  PRIORITIES: [['all', '全部'], ['高', '高'], ['中', '中'], ['低', '低']],

  render: function () {
    var container = document.getElementById('tab-suggestions');
    if (!container) return;
    var result = Dashboard.lastResult;
    if (!result) {
      container.innerHTML = '<div class="empty-state"><div class="empty-icon">💡</div>' +
        '<div>请先在仪表盘中完成站点分析</div></div>';
      return;
    }
    var self = this;
    var all = result.suggestions || [];
    var shown = all.filter(function (item) {
      return self.filterPriority === 'all' || item.priority === self.filterPriority;
    });
    var html = '<div class="panel"><h3 class="panel-title">优化建议（共 ' + all.length +
      ' 条）</h3><div class="filter-bar"><span>优先级:</span>';
    this.PRIORITIES.forEach(function (entry) {
      html += '<button class="btn btn-sm ' +
        (self.filterPriority === entry[0] ? 'btn-primary' : 'btn-outline') +
        '" data-action="filter" data-priority="' + entry[0] + '">' + entry[1] + '</button>';
    });
    html += '</div>';
    if (!shown.length) {
      html += '<div class="empty-state">无匹配建议</div>';
    }
    shown.forEach(function (item) {
      var statusText = item.status === 'applied' ? '已处理'
        : (item.status === 'ignored' ? '已忽略' : '待处理');
      var pending = item.status !== 'applied' && item.status !== 'ignored';
      var level = item.priority === '高' ? 'high' : (item.priority === '中' ? 'medium' : 'low');
      html += '<div class="suggestion-item"><div><span class="badge badge-' + level + '">' +
        App.esc(item.priority) + '</span> <span class="tag">' + App.esc(item.category) +
        '</span></div><div class="suggestion-text">' + App.esc(item.suggestion) + '</div>' +
        '<div class="small text-secondary">' + (App.esc(item.page_path) || '站点级') + ' · ' +
        statusText + '</div>';
      if (pending) {
        html += '<div class="suggestion-actions"><button class="btn btn-primary btn-sm" ' +
          'data-action="markFrom" data-id="' + App.esc(item.id) + '" data-status="applied">' +
          '标记已处理</button><button class="btn btn-outline btn-sm" data-action="markFrom" ' +
          'data-id="' + App.esc(item.id) + '" data-status="ignored">忽略</button></div>';
      }
      html += '</div>';
    });
    container.innerHTML = html + '</div>';
    PageActions.wire(container, this);
  },

  filter: function (node) {
    this.filterPriority = node.dataset.priority;
    this.render();
  },

  markFrom: function (node) {
    return this.mark(Number(node.dataset.id), node.dataset.status);
  },

  mark: function (id, status) {
    var self = this;
    return API.updateSuggestionStatus(id, status).then(function () {
      var result = Dashboard.lastResult || {};
      (result.suggestions || []).forEach(function (item) {
        if (item.id === id) item.status = status;
      });
      self.render();
    }, function (error) {
      alert(App.failText('更新失败: ', error));
    });
  }
};
